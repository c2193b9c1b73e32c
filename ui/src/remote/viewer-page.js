// The remote viewer page of the technician edition: it builds its markup once, follows the
// attendance through a context poll every second, hands the session and the viewer element to
// RemoteView (frames and input), and drives the stream settings, the customer's dark screen, the
// report and the window buttons. Every value from the program is set as text.
import { RemoteView, currentWindow, invoke, isDesktop, listen } from '../remote-view.js';
import { THEME_KEY } from '../main/theme.js';
import { setText } from '../shared/dom-text.js';
import { setDisabled } from '../shared/held-focus.js';
import { viewerMarkup } from './markup.js';
import { createTransfers } from './transfer-hooks.js';
import {
  CLOSE_FAILED,
  CONTEXT_FAILED,
  CONTEXT_POLL_MS,
  FULLSCREEN_FAILED,
  MINIMIZE_FAILED,
  PRIVACY_FAILED,
  READY_FAILED,
  STREAM_FAILED,
  changedSettings,
  currentSettings,
  isReportReference,
  readContext,
  viewerTheme,
  viewerView,
} from './viewer-rules.js';
import { createViewerPageState } from './viewer-state.js';

function loadTheme(win) {
  try {
    const stored = win.localStorage.getItem(THEME_KEY);
    const prefersDark = win.matchMedia?.('(prefers-color-scheme: dark)').matches ?? false;
    return viewerTheme({ readable: true, stored, prefersDark });
  } catch {
    return viewerTheme({ readable: false });
  }
}

function findElements(doc) {
  const byId = (id) => doc.getElementById(id);
  return {
    drag: byId('control-drag'),
    peer: byId('remote-peer'),
    connection: byId('remote-connection'),
    latency: byId('remote-latency'),
    latencyValue: byId('remote-latency-value'),
    fullscreen: byId('remote-fullscreen'),
    minimize: byId('remote-minimize'),
    close: byId('remote-close'),
    toolbar: byId('control-toolbar'),
    auto: byId('stream-auto'),
    selects: { resolution: byId('stream-resolution'), fps: byId('stream-fps'), bandwidth: byId('stream-bandwidth') },
    configStatus: byId('stream-config-status'),
    privacy: byId('stream-privacy'),
    privacyText: byId('stream-privacy-text'),
    viewer: byId('remote-viewer'),
    placeholder: byId('remote-placeholder'),
    placeholderText: byId('remote-placeholder-text'),
    errorPanel: byId('remote-error-panel'),
    error: byId('remote-error'),
    retry: byId('remote-retry'),
    report: byId('remote-report'),
    reportText: byId('remote-report-text'),
    reportStatus: byId('remote-report-status'),
    hint: byId('remote-control-hint'),
    metrics: byId('remote-metrics'),
  };
}

export function createViewerPage({ win = window, doc = document, call = invoke, subscribe = listen, transfersFactory = createTransfers } = {}) {
  const state = createViewerPageState();
  let elements = null;
  let view = null;
  let transfers = null;
  let pollTimer = null;

  function render() {
    if (elements === null) return;
    const shown = viewerView(view, state);
    setText(elements.peer, shown.peer);
    setText(elements.connection, shown.connection.text);
    elements.connection.classList.toggle('live', shown.connection.live);
    setText(elements.latencyValue, shown.latency.text);
    elements.latency.dataset.level = shown.latency.level;
    elements.fullscreen.setAttribute('aria-pressed', String(shown.fullscreenPressed));
    setDisabled(elements.close, shown.closeDisabled);

    elements.errorPanel.hidden = shown.error.hidden;
    setText(elements.error, shown.error.text);
    elements.retry.hidden = shown.error.retryHidden;
    elements.placeholder.hidden = shown.placeholder.hidden;
    setText(elements.placeholderText, shown.placeholder.text);
    setText(elements.hint, shown.hint);

    elements.auto.setAttribute('aria-pressed', String(shown.stream.autoPressed));
    // A control used from the keyboard keeps the focus while its change is applied.
    setDisabled(elements.auto, shown.stream.disabled);
    for (const [name, select] of Object.entries(elements.selects)) {
      setDisabled(select, shown.stream.disabled);
      if (!shown.stream.keepChoices && doc.activeElement !== select) select.value = shown.stream.values[name];
    }
    setText(elements.configStatus, shown.stream.status);

    elements.privacy.setAttribute('aria-pressed', String(shown.privacy.pressed));
    setDisabled(elements.privacy, shown.privacy.disabled);
    elements.privacy.title = shown.privacy.title;
    setText(elements.privacyText, shown.privacy.text);

    setText(elements.metrics, shown.metrics);
    setDisabled(elements.report, shown.report.disabled);
    elements.report.setAttribute('aria-busy', String(shown.report.busy));
    setText(elements.reportText, shown.report.text);
    setText(elements.reportStatus, shown.report.status);
    transfers.render();
  }

  function scheduleContext() {
    if (state.unloading || pollTimer !== null) return;
    pollTimer = setTimeout(() => {
      pollTimer = null;
      pollContext();
    }, CONTEXT_POLL_MS);
  }

  async function pollContext() {
    if (state.unloading || state.contextBusy) return;
    state.contextBusy = true;
    let context = null;
    try {
      context = readContext(await call('get_remote_context', {}));
    } catch {
      context = null;
    }
    state.contextBusy = false;
    if (state.unloading) return;
    if (context === null) {
      state.contextError = CONTEXT_FAILED;
      view.release();
    } else {
      state.peerName = context.peerName;
      if (!state.fullscreenBusy && !state.closing && context.fullscreen !== null) state.fullscreen = context.fullscreen;
      view.sync(context.session, 'technician', true);
      transfers.sync(context.transferSessionId);
      state.contextError = '';
      state.ended = context.ended;
    }
    render();
    scheduleContext();
  }

  // A request answered by a snapshot for the view, one at a time by its busy value; a failure,
  // also a reply the view refuses, becomes the page message.
  async function requestSnapshot(busy, command, args, failure) {
    state[busy] = true;
    state.message = '';
    render();
    try {
      const reply = await call(command, args);
      if (!state.unloading) view.update(reply);
    } catch {
      state.message = failure;
    } finally {
      state[busy] = false;
      render();
    }
  }

  async function changeStream(change) {
    if (state.applying || view.state.state !== 'connected') return;
    const settings = changedSettings(currentSettings(view.state), change);
    if (settings !== null) await requestSnapshot('applying', 'remote_configure', { settings }, STREAM_FAILED);
  }

  async function togglePrivacy() {
    if (state.privacyBusy || view.state.privacyPending === true) return;
    await requestSnapshot('privacyBusy', 'remote_set_privacy', { enabled: view.state.privacyEnabled !== true }, PRIVACY_FAILED);
  }

  function retry() {
    state.message = '';
    view.retry();
    render();
  }

  async function sendReport() {
    if (state.reportState === 'loading') return;
    state.reportState = 'loading';
    state.reportReference = '';
    render();
    try {
      const reply = await call('send_diagnostics_report', {});
      if (!isReportReference(reply)) throw new Error('unconfirmed report');
      state.reportReference = reply;
      state.reportState = 'sent';
    } catch {
      state.reportState = 'error';
    }
    if (!state.unloading) render();
  }

  async function toggleFullscreen() {
    if (state.fullscreenBusy || state.closing) return;
    state.fullscreenBusy = true;
    view.release();
    const requested = !state.fullscreen;
    try {
      const reply = await call('remote_window_fullscreen', { enabled: requested });
      state.fullscreen = typeof reply === 'boolean' ? reply : requested;
    } catch {
      state.message = FULLSCREEN_FAILED;
    } finally {
      state.fullscreenBusy = false;
    }
    render();
  }

  async function minimize() {
    view.release();
    try {
      await call('remote_window_minimize', {});
    } catch {
      state.message = MINIMIZE_FAILED;
      render();
    }
  }

  // After a successful request the page stays as it is until the program closes the window. A
  // fullscreen change still outstanding does not hold up the end of the attendance.
  async function closeViewer() {
    if (state.closing) return;
    view.release(true);
    state.closing = true;
    render();
    try {
      await call('remote_window_close', {});
    } catch {
      state.closing = false;
      state.message = CLOSE_FAILED;
      render();
    }
  }

  // In fullscreen, Escape belongs to the window: it leaves fullscreen and never reaches the
  // customer. The listener runs first, in the capture phase of the window.
  function catchEscape(event) {
    if (event.key !== 'Escape' || !state.fullscreen) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    toggleFullscreen();
  }

  // The header drags the undecorated window; a double click does nothing.
  function bindDragRegion(region) {
    region.addEventListener('dblclick', (event) => event.preventDefault());
    region.addEventListener('mousedown', (event) => {
      if (event.button !== 0 || event.detail > 1) return;
      const host = currentWindow();
      if (host === null) return;
      event.preventDefault();
      host.startDragging().catch(() => {});
    });
  }

  function bindControls() {
    bindDragRegion(elements.drag);
    elements.fullscreen.addEventListener('click', () => toggleFullscreen());
    elements.minimize.addEventListener('click', () => minimize());
    elements.close.addEventListener('click', () => closeViewer());
    elements.auto.addEventListener('click', () => changeStream({ kind: 'auto' }));
    for (const [kind, select] of Object.entries(elements.selects)) {
      select.addEventListener('change', () => changeStream({ kind, value: select.value }));
    }
    elements.privacy.addEventListener('click', () => togglePrivacy());
    elements.retry.addEventListener('click', () => retry());
    elements.report.addEventListener('click', () => sendReport());
    win.addEventListener('keydown', catchEscape, true);
  }

  function unload() {
    state.unloading = true;
    clearTimeout(pollTimer);
    pollTimer = null;
    transfers.unsubscribe();
    transfers.dispose();
    view.dispose();
  }

  function start() {
    doc.documentElement.dataset.theme = loadTheme(win);
    const root = doc.getElementById('remote-app');
    root.innerHTML = viewerMarkup();
    elements = findElements(doc);
    view = new RemoteView({ invoke: call, onChange: render, onClipboard: (action) => transfers.start(action), win, doc });
    transfers = transfersFactory({
      invoke: call,
      listen: subscribe,
      withReleasedInput: (operation) => view.withReleasedInput(operation),
      render,
      setMessage: (text) => {
        state.message = text;
      },
      isUnloading: () => state.unloading,
      view,
      win,
    });
    transfers.addControls({ toolbar: elements.toolbar, privacyButton: elements.privacy, viewer: elements.viewer });
    view.mount(elements.viewer);
    bindControls();
    render();
    if (isDesktop()) {
      call('frontend_ready', {}).catch(() => {
        state.message = READY_FAILED;
        render();
      });
    }
    pollContext();
    transfers.subscribe();
    win.addEventListener('pagehide', unload);
  }

  return { state, start, render, get view() { return view; } };
}
