// The operation runner: one session or USB operation at a time, with its loading text, its reply
// handler and, on failure, its error with the retry of the same command. Ending the attendance
// may pre-empt another operation; every reply of an operation that is no longer current (a newer
// one started, the technician signed out, or the page is unloading) is dropped without any change.
// The end of an operation still frees the runner while that operation holds it: a sign-out makes
// it stale without starting another, and nothing else would ever clear its busy mark.
import { failureText } from '../remote-view.js';
import { loadingText, runnerAdmits } from './feedback-rules.js';
import { setFeedback } from './feedback.js';
import { keyboardOrigin, landFocus } from './focus-landing.js';
import { handleSessionReply, stopRemoteDesktop } from './session-flow.js';
import { handleUsbReply } from './usb-replies.js';

const USB_SLOW_MS = 6000;

// An operation on USB waits for the USB refresh in flight; answers whether it may go on.
async function waitForUsbRefresh(page, command) {
  const { state } = page;
  const pending = command.includes('usb') ? page.features.usb.refreshInFlight() : null;
  if (!pending) return true;
  if (state.busy || state.usbWait) return false;
  state.usbWait = true;
  const sessionId = state.session?.sessionId ?? null;
  setFeedback(page, 'loading', 'Concluindo a consulta dos dispositivos…');
  const slow = setTimeout(() => {
    if (!state.unloading) setFeedback(page, 'loading', 'A consulta USB está demorando. Aguarde ou encerre o atendimento.');
  }, USB_SLOW_MS);
  try {
    await pending;
  } catch {
    // The refresh reports its own problems.
  } finally {
    clearTimeout(slow);
    state.usbWait = false;
  }
  const now = state.session?.sessionId ?? null;
  return !state.unloading && now === sessionId && !(sessionId !== null && state.endedSessions.has(sessionId));
}

// Remembers, per session, what the page has started for it.
function noteSessionStep(state, command) {
  const id = state.session?.sessionId;
  if (!id) return;
  if (command === 'end_session') state.endedSessions.add(id);
  if (command === 'answer_session') state.answered.add(id);
  if (command === 'activate_vpn') state.activated.add(id);
}

async function handleReply(page, command, args, reply) {
  if (command.includes('usb')) await handleUsbReply(page, command, args, reply);
  else handleSessionReply(page, command, args, reply);
}

export async function runOperation(page, command, args = {}) {
  const { state, features } = page;
  if (!(await waitForUsbRefresh(page, command))) return;
  if (!runnerAdmits(state, command)) return;

  if (command === 'join_network') features.saved.beginJoin(args.code);
  if (command === 'end_session') features.saved.cancelIntent();

  // A keyboard user's place, for when the operation redraws or hides the control they pressed.
  const origin = keyboardOrigin(page.doc);
  state.generation += 1;
  const generation = state.generation;
  const current = () => !state.unloading && state.generation === generation;
  noteSessionStep(state, command);
  if (command === 'share_usb_device') features.usb.dropShareAwaited();

  const holder = Symbol(command);
  state.busy = true;
  state.busyHolder = holder;
  state.busyCommand = command;
  state.busyArgs = args;
  setFeedback(page, 'loading', loadingText(command));
  page.refresh();
  // The control may have left with that pass (the customer's code form gives way to the session
  // card): the keyboard's focus waits on what shows the progress instead of falling to the page.
  const waitedOn = landFocus(page.doc, origin, { waiting: true });

  try {
    if (command === 'end_session' && state.session?.mode === 'remote') await stopRemoteDesktop(page);
    const reply = await page.call(command, args);
    if (current()) await handleReply(page, command, args, reply);
  } catch (failure) {
    if (current()) {
      if (command === 'join_network') features.saved.cancelIntent();
      setFeedback(page, 'error', failureText(failure), { command, args });
    }
  } finally {
    if (state.busyHolder === holder) {
      state.busy = false;
      state.busyHolder = null;
      state.busyCommand = '';
      state.busyArgs = null;
      if (!state.unloading) page.refresh();
      if (current()) landFocus(page.doc, origin, { over: waitedOn });
    }
    if (current() && state.edition === 'client' && !command.includes('usb')) features.usb.refresh({});
  }
}
