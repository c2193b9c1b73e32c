// The connection panel's picture of the session: a state, a percentage, a label, a detail and
// five named steps, computed from the session, the running operation and the feedback.

const TUNNEL_LEFT_OVER = ['needs_admin', 'error', 'connecting', 'connected'];
const CONNECTION_RETRIES = ['join_network', 'answer_session', 'activate_vpn', 'end_session'];

export const STEP_NAMES = {
  technician: ['Código', 'Cliente entrou', 'Preparando', 'Conectando', 'Conectado'],
  client: ['Código', 'Confirmação', 'Preparando', 'Conectando', 'Conectado'],
};

function progressPercent(session, busyCommand) {
  if (session?.vpnStatus === 'connected') return 85;
  if (session?.vpnStatus === 'connecting') return 70;
  if (session?.status === 'approved') return 50;
  if (session?.status === 'pending') return 30;
  if (busyCommand === 'join_network') return 15;
  return 0;
}

function connectingDetail(percent) {
  if (percent === 85) return 'Aguardando o outro computador';
  if (percent >= 50) return 'Preparando a conexão';
  if (percent >= 30) return 'Confirmando a conexão';
  return 'Enviando o código';
}

// An error of a connection step is on show, with its retry.
export function connectionErrorShown(feedback) {
  return feedback?.kind === 'error' && CONNECTION_RETRIES.includes(feedback.retry?.command);
}

// {session, busyCommand (empty when nothing runs), feedback} -> {state, percent, label, detail}.
export function connectionProgress({ session, busyCommand, feedback }) {
  const percent = progressPercent(session, busyCommand);
  const connectionError = connectionErrorShown(feedback);
  const status = session?.status;
  if (busyCommand === 'end_session') {
    return { state: 'disconnecting', percent: 0, label: 'Desconectando…', detail: 'Finalizando o atendimento' };
  }
  if (status === 'approved' && session.vpnStatus === 'connected' && session.networkReady === true) {
    return { state: 'connected', percent: 100, label: 'Conectado', detail: 'Pronto para acessar os dispositivos' };
  }
  if (status === 'closed' || status === 'rejected') {
    const failed = connectionError || TUNNEL_LEFT_OVER.includes(session.vpnStatus);
    return {
      state: failed ? 'error' : 'idle',
      percent: 0,
      label: failed ? 'Erro ao encerrar' : 'Desconectado',
      detail: 'Atendimento encerrado',
    };
  }
  if (connectionError || (status === 'approved' && ['needs_admin', 'needs_install', 'error'].includes(session.vpnStatus))) {
    return { state: 'error', percent, label: 'Erro na conexão', detail: 'Tente novamente para continuar' };
  }
  if (percent > 0) {
    return { state: 'connecting', percent, label: 'Conectando…', detail: connectingDetail(percent) };
  }
  return {
    state: 'idle',
    percent: 0,
    label: 'Desconectado',
    detail: status === 'waiting' ? 'Aguardando o cliente' : 'Pronto para começar',
  };
}

export function stepIndex(progress) {
  if (progress.state === 'connected') return 5;
  if (progress.percent >= 70) return 3;
  if (progress.percent >= 50) return 2;
  if (progress.percent >= 30) return 1;
  return 0;
}

// The panel as shown: the progress, with the technician's wait for the client spelled out (the
// model's own label and detail stay as progressLabel and progressDetail, for the step meter), and
// the class of each step ("done", "current", "failed" or "").
export function connectionPanelView({ edition, session, busyCommand, feedback }) {
  const progress = connectionProgress({ session, busyCommand, feedback });
  const waiting = edition === 'technician' && session?.status === 'waiting' && progress.state === 'idle';
  const shown = Boolean(session) || busyCommand === 'join_network' || progress.state !== 'idle';
  const label = waiting ? 'Aguardando o cliente' : progress.label;
  const detail = waiting ? 'Envie o código ao cliente para começar' : progress.detail;
  const index = stepIndex(progress);
  const names = STEP_NAMES[edition] ?? STEP_NAMES.technician;
  const steps = names.map((name, position) => {
    let mark = '';
    if (position < index) mark = 'done';
    else if (position === index && (progress.state !== 'idle' || (waiting && position === 0))) {
      mark = progress.state === 'error' ? 'failed' : 'current';
    }
    return { name, mark };
  });
  return { ...progress, label, detail, progressLabel: progress.label, progressDetail: progress.detail, waiting, shown, steps };
}

export const RING_RADIUS = 52;
const RING_CIRCUMFERENCE = 2 * Math.PI * RING_RADIUS;

// The ring's fill: dash array and offset, each with one decimal.
export function ringDash(percent) {
  const clamped = Math.min(100, Math.max(0, Number(percent) || 0));
  return {
    dashArray: RING_CIRCUMFERENCE.toFixed(1),
    dashOffset: (RING_CIRCUMFERENCE * (1 - clamped / 100)).toFixed(1),
  };
}
