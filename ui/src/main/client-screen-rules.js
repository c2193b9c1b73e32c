// The customer's screen decided apart from the page: the code field's filter and check, what the
// code screen and the remote section show for a session and the remote host's state, and the
// window size that fits what the screen shows.
import { REMOTE_INTERRUPTED } from '../shared/remote-view-rules.js';
import { isActiveSession, isRemoteSession, tunnelLeftOver } from './session-rules.js';

export { REMOTE_INTERRUPTED };

export const CODE_LENGTH = 5;
export const CODE_INCOMPLETE = 'Digite os 5 dígitos do código do técnico.';
export const CONSENT_AUTHORIZED = 'Acesso à tela autorizado para este atendimento.';
export const CONSENT_CONTROLLED = 'Seu computador está sendo controlado';
export const CONSENT_CONTROLLED_PRIVATE = 'Seu computador está sendo controlado. Ctrl+Shift+F11 encerra o acesso.';

const CODE = /^[0-9]{5}$/;
const CONNECTED_STATUSES = ['pending', 'approved'];

// What the code field keeps of a typed value: its digits, at most five.
export function filterCode(value) {
  return String(value ?? '').replace(/[^0-9]/g, '').slice(0, CODE_LENGTH);
}

// A code the page may send: {ok: true, code} or {ok: false, error}.
export function checkCode(value) {
  const code = String(value ?? '');
  return CODE.test(code) ? { ok: true, code } : { ok: false, error: CODE_INCOMPLETE };
}

// Whether the screen should show the remote section rather than the code screen.
export function showsRemoteSection(session) {
  return isRemoteSession(session);
}

// The code screen's parts that follow the state: the connect button, the connect card and the
// heading.
export function codeScreenView({ session, busy, busyCommand }) {
  const joining = busy && busyCommand === 'join_network';
  const inSession = CONNECTED_STATUSES.includes(session?.status);
  return {
    connect: { disabled: Boolean(busy), label: busy ? 'Enviando pedido…' : 'Conectar' },
    cardHidden: inSession || joining,
    heading: inSession ? 'Seu atendimento.' : 'Conecte-se ao seu técnico.',
  };
}

// The other computer's name for the session card, or '' while it is not known.
export function peerText(session) {
  return isActiveSession(session) && typeof session.peerLabel === 'string' ? session.peerLabel.trim() : '';
}

// The tunnel of the remote session is up on both sides.
function remoteReady(session) {
  return isRemoteSession(session) && session.status === 'approved' && session.networkReady === true;
}

function statusLine(session, remoteState) {
  if (session?.status === 'waiting') return 'Aguardando o Cliente inserir o código.';
  if (session?.status === 'pending') return 'Conectando ao técnico…';
  if (!remoteReady(session)) return 'Preparando a conexão…';
  switch (remoteState) {
    case 'starting':
      return 'Preparando tela e controle…';
    case 'waiting':
    case 'idle':
      return 'Aguardando o outro computador…';
    case 'connected':
      return 'Tela e controle remoto ativos.';
    case 'stopped':
      return 'Acesso remoto interrompido.';
    default:
      return 'Não foi possível iniciar o acesso remoto.';
  }
}

function consentLabel(remote) {
  if (remote?.state !== 'connected' || remote.controlEnabled !== true) return CONSENT_AUTHORIZED;
  return remote.privacyEnabled === true ? CONSENT_CONTROLLED_PRIVATE : CONSENT_CONTROLLED;
}

function errorLine(remote) {
  if (remote?.state !== 'error') return '';
  return typeof remote.message === 'string' && remote.message !== '' ? remote.message : REMOTE_INTERRUPTED;
}

// The customer's remote section for the session and the remote host's snapshot (RemoteView's
// state): the heading, the status line, the end button, the consent label, the error line and
// the retry button.
export function remoteSectionView({ session, remote, busy, busyCommand }) {
  const remoteState = remote?.state ?? 'idle';
  const ending = busy && busyCommand === 'end_session';
  const error = errorLine(remote);
  return {
    heading: 'Tela e controle remoto',
    status: statusLine(session, remoteState),
    end: {
      hidden: !isRemoteSession(session),
      disabled: ending,
      label: ending ? 'Encerrando…' : 'Encerrar acesso remoto',
    },
    consent: consentLabel(remote),
    error,
    retry: {
      hidden: !(remoteReady(session) && (remoteState === 'error' || remoteState === 'stopped')),
      disabled: Boolean(busy),
    },
  };
}

// The window's size for what the screen shows: "expanded" while an attendance runs or left its
// tunnel behind, while saved access lists grants or shows an error, while an error is shown
// (feedback, update installation, report) and while the code is being sent; else "compact".
export function windowMode({ session, savedNeedsRoom, feedback, installError, reportState, busy, busyCommand }) {
  const expanded =
    isActiveSession(session) ||
    tunnelLeftOver(session) ||
    Boolean(savedNeedsRoom) ||
    feedback?.kind === 'error' ||
    Boolean(installError) ||
    reportState === 'error' ||
    (busy && busyCommand === 'join_network');
  return expanded ? 'expanded' : 'compact';
}
