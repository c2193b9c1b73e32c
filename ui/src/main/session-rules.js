// Decisions about the pairing session as the main page sees it: which replies count, when a
// session is active, what the session poll changes, which automatic step comes next, and when
// the title bar offers the end of the attendance.

export const SESSION_STATUSES = Object.freeze(['waiting', 'pending', 'approved', 'closed', 'rejected']);
const TUNNEL_LEFT_OVER = ['needs_admin', 'error', 'connecting', 'connected'];
const TUNNEL_NEEDS_STEP = ['not_configured', 'needs_install', 'needs_admin', 'error'];

// A SessionStatus reply with a known status word, else null.
export function checkedSession(reply) {
  if (reply === null || typeof reply !== 'object' || !SESSION_STATUSES.includes(reply.status)) return null;
  return reply;
}

export function isActiveSession(session) {
  return Boolean(session) && session.status !== 'closed' && session.status !== 'rejected';
}

export function isRemoteSession(session) {
  return isActiveSession(session) && session.mode === 'remote';
}

// A remote session whose tunnel is up on both sides: the remote control can open.
export function isReadyRemoteSession(session) {
  return isRemoteSession(session) && session.status === 'approved' && session.networkReady === true;
}

// An ended session whose tunnel may still be installed here.
export function tunnelLeftOver(session) {
  return Boolean(session) && !isActiveSession(session) && TUNNEL_LEFT_OVER.includes(session.vpnStatus);
}

// What a poll reply changes against the previous session.
export function sessionChange(previous, next) {
  return {
    becameReady: next?.networkReady === true && previous?.networkReady !== true,
    changed: (next?.sessionId ?? null) !== (previous?.sessionId ?? null),
  };
}

// The title bar's end button: {shown, ending}.
export function endButtonView({ session, busy, busyCommand }) {
  const running = busy ? busyCommand : '';
  return {
    shown: isActiveSession(session) || tunnelLeftOver(session) || running === 'join_network',
    ending: running === 'end_session',
  };
}

const TUNNEL_PROBLEMS = {
  needs_install: 'O componente de conexão não está preparado. Execute o instalador do Vimbo.',
  needs_admin: 'A permissão do Windows é necessária para conectar.',
  error: 'Não foi possível preparar a conexão.',
};

// The automatic step for the session: {start: command, args}, {error: text} (shown with the retry
// of activate_vpn), or null. `answered`, `activated` and `ended` are sets of session ids.
export function automaticStep({ edition, session, answered, activated, ended, feedback }) {
  const id = session?.sessionId;
  if (!id || ended.has(id)) return null;
  if (edition === 'technician' && session.status === 'pending' && !answered.has(id)) {
    return { start: 'answer_session', args: { approve: true } };
  }
  if (session.status !== 'approved' || !TUNNEL_NEEDS_STEP.includes(session.vpnStatus)) return null;
  if (!activated.has(id)) return { start: 'activate_vpn', args: {} };
  const problem = TUNNEL_PROBLEMS[session.vpnStatus];
  if (problem && !feedback?.retry) return { error: problem };
  return null;
}

// The feedback that follows an activate_vpn reply: {kind, message, retry}.
export function tunnelFeedback(session) {
  const retry = { command: 'activate_vpn', args: {} };
  switch (session?.vpnStatus) {
    case 'needs_install':
      return { kind: 'error', message: 'Execute o instalador do Vimbo para preparar os componentes.', retry };
    case 'needs_admin':
      return { kind: 'error', message: 'A permissão do Windows é necessária para conectar.', retry };
    case 'error':
      return { kind: 'error', message: 'Não foi possível preparar a conexão.', retry };
    case 'connected':
      return session.networkReady === true
        ? { kind: 'success', message: 'Conexão estabelecida.', retry: null }
        : { kind: 'loading', message: 'Aguardando o outro computador.', retry: null };
    default:
      return { kind: 'loading', message: 'Conectando os dois computadores…', retry: null };
  }
}

// The feedback a poll puts up after an error of the answer or the tunnel, or when the session
// became ready during a loading text: {kind, message} or null.
export function pollFeedback({ feedback, session, becameReady, shareAwaited }) {
  const retryCommand = feedback?.kind === 'error' ? feedback.retry?.command : undefined;
  const afterError = retryCommand === 'answer_session' || retryCommand === 'activate_vpn';
  if (!afterError && !(becameReady && feedback?.kind === 'loading' && !shareAwaited)) return null;
  if (session?.status === 'approved' && session.vpnStatus === 'connected' && session.networkReady === true) {
    return { kind: 'success', message: 'Conexão estabelecida.' };
  }
  if (retryCommand === 'answer_session' && session?.status === 'approved') {
    return { kind: 'loading', message: 'Conectando os dois computadores…' };
  }
  return null;
}
