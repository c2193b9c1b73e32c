// The pairing session as both editions of the main page follow it: the 4 s session poll, the
// automatic answer and tunnel activation, the replies of the session commands, the stop of remote
// desktop before an end, and the end button of the title bar.
import { raceDeadline } from '../remote-view.js';
import { setFeedback } from './feedback.js';
import { icon } from './icons.js';
import { checkedUsbStatus, idleUsbStatus } from './page-state.js';
import {
  automaticStep,
  checkedSession,
  endButtonView,
  isActiveSession,
  isRemoteSession,
  pollFeedback,
  sessionChange,
  tunnelFeedback,
} from './session-rules.js';

const REMOTE_STOP_WAIT_MS = 2000;
const READY_TICK_DELAY_MS = 4000;

export async function pollSession(page) {
  const { state, features } = page;
  if (!state.desktop || state.unloading || state.pollInFlight || state.busy) return;
  state.pollInFlight = true;
  const generation = state.generation;
  try {
    const withUsb = state.session?.mode !== 'remote';
    const [sessionReply, usbReply] = await Promise.allSettled([
      page.call('get_session_status', {}),
      withUsb ? page.call('usbip_status', {}) : Promise.resolve(undefined),
    ]);
    if (state.unloading || state.generation !== generation || state.busy) return;
    if (sessionReply.status !== 'fulfilled') return;
    const next = checkedSession(sessionReply.value);
    if (next === null && sessionReply.value !== null && sessionReply.value !== undefined) return;

    const previous = state.session;
    const { becameReady, changed } = sessionChange(previous, next);
    if (changed) features.usb.sessionChanged();
    state.session = next;
    const usbStatus = usbReply.status === 'fulfilled' ? checkedUsbStatus(usbReply.value) : null;
    if (usbStatus) state.usbStatus = usbStatus;
    if (next?.networkReady !== true) features.usb.clearRemoteDevices();
    features.usb.checkShareAwaited(usbStatus ?? undefined);

    const feedback = pollFeedback({ feedback: state.feedback, session: next, becameReady, shareAwaited: features.usb.shareAwaited() });
    if (feedback) setFeedback(page, feedback.kind, feedback.message);
    page.refresh();

    const clientJoined = state.edition === 'client' && changed && isActiveSession(next) && next.mode !== 'remote';
    if (becameReady || clientJoined) {
      features.usb.sessionReady(READY_TICK_DELAY_MS);
      features.usb.refresh({});
    }
  } finally {
    state.pollInFlight = false;
  }
}

// Queued once at the end of a refresh pass and run right after it.
export function queueAutomaticActions(page) {
  const { state } = page;
  if (state.automaticQueued) return;
  state.automaticQueued = true;
  queueMicrotask(() => {
    state.automaticQueued = false;
    runAutomaticActions(page);
  });
}

function runAutomaticActions(page) {
  const { state } = page;
  if (!state.desktop || state.unloading || !state.opened || state.busy) return;
  const step = automaticStep({
    edition: state.edition,
    session: state.session,
    answered: state.answered,
    activated: state.activated,
    ended: state.endedSessions,
    feedback: state.feedback,
  });
  if (step?.start) {
    page.run(step.start, step.args);
  } else if (step?.error) {
    setFeedback(page, 'error', step.error, { command: 'activate_vpn', args: {} });
    page.refresh();
  }
}

// The runner's handling of the session commands' replies.
export function handleSessionReply(page, command, args, reply) {
  const { state, features } = page;
  const session = checkedSession(reply);
  switch (command) {
    case 'end_session':
      state.session = null;
      state.usbStatus = idleUsbStatus();
      features.usb.clearRemoteDevices();
      features.usb.dropShareAwaited();
      // The customer's code field starts empty for the next attendance.
      if (page.doc.getElementById('connection-code')) page.doc.getElementById('connection-code').value = '';
      setFeedback(page, 'success', 'Atendimento encerrado.');
      return;
    case 'activate_vpn': {
      if (session) state.session = session;
      const feedback = tunnelFeedback(session);
      setFeedback(page, feedback.kind, feedback.message, feedback.retry);
      return;
    }
    case 'join_network':
      if (session) state.session = session;
      features.saved.joined(session, args.code);
      setFeedback(page, 'loading', 'Conectando os dois computadores…');
      return;
    case 'create_network':
    case 'create_remote_network':
      if (session) state.session = session;
      setFeedback(page, 'success', 'Código criado. Envie ao cliente.');
      return;
    case 'answer_session':
    case 'saved_machine_connect':
      if (session) state.session = session;
      setFeedback(page, 'loading', 'Conectando os dois computadores…');
      return;
    default:
      if (session) state.session = session;
  }
}

// Stops remote desktop before an end or a sign-out, waiting at most 2 s; a failure is ignored.
export async function stopRemoteDesktop(page) {
  const { state } = page;
  const stopping =
    state.edition === 'technician' && isRemoteSession(state.session)
      ? page.call('remote_stop', {})
      : page.remoteView.stop();
  try {
    await raceDeadline(stopping, REMOTE_STOP_WAIT_MS, 'timeout');
  } catch {
    // The end goes on: the program stops remote desktop itself before ending.
  }
}

// The end button in the title bar's session slot, rebuilt only when it appears, disappears or
// starts or stops ending.
export function renderEndButton(page) {
  const { doc, state } = page;
  const slot = doc.getElementById('titlebar-session-controls');
  if (!slot) return;
  const view = endButtonView(state);
  const key = `${view.shown}:${view.ending}`;
  if (state.endButtonKey === key) return;
  state.endButtonKey = key;
  if (!view.shown) {
    slot.innerHTML = '';
    return;
  }
  const title = view.ending ? 'Encerrando atendimento…' : 'Encerrar atendimento';
  const disabled = view.ending ? ' disabled aria-busy="true"' : '';
  slot.innerHTML =
    `<button type="button" id="end-session" class="end-button${view.ending ? ' is-ending' : ''}" aria-label="Encerrar atendimento" title="${title}"${disabled}>` +
    `${icon(view.ending ? 'refresh' : 'disconnect')}</button>`;
  slot.querySelector('#end-session').addEventListener('click', () => page.run('end_session', {}));
}
