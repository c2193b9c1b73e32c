// The main page of both editions: its state, its controllers and the wiring between them.
import { RemoteView, currentWindow, invoke, isDesktop, listen, reportFrontendReady } from '../remote-view.js';
import { startBeat } from './beat.js';
import { buildTechnicianScreen } from './dashboard.js';
import { defaultFeatures } from './features.js';
import { setFeedback } from './feedback.js';
import { createPageState } from './page-state.js';
import { startPageTimers } from './page-timers.js';
import { refreshPass } from './refresh.js';
import { runOperation } from './runner.js';
import { queryServerStatus } from './server-status.js';
import { pollSession } from './session-flow.js';
import { buildShell } from './shell.js';
import { signOut } from './sign-in.js';
import { openScreen, runStartup } from './startup.js';
import { applyTheme, loadTheme } from './theme.js';
import { createUsbCard } from './usb-card.js';
import { WindowChrome } from './window-chrome.js';

// In an ordinary browser the address chooses the edition to preview.
function previewEdition(win) {
  return new URLSearchParams(win.location.search).get('role') === 'client' ? 'client' : 'technician';
}

export function createMainPage({ win = window, doc = document } = {}) {
  const desktop = isDesktop();
  const state = createPageState({ desktop, edition: previewEdition(win), nowMs: Date.now() });
  const features = defaultFeatures();
  const page = {
    win,
    doc,
    state,
    features,
    theme: loadTheme(win),
    subscriptions: [],
    call: (command, args = {}) => invoke(command, args),
    listen,
  };
  features.usb = createUsbCard(page);
  page.run = (command, args = {}) => runOperation(page, command, args);
  page.refresh = () => refreshPass(page);
  page.buildShell = () => buildShell(page);
  page.buildEditionScreen = () =>
    state.edition === 'client' ? features.client.build(page) : buildTechnicianScreen(page);
  page.openScreen = (options) => openScreen(page, options);
  page.signOut = () => signOut(page);
  page.pollSession = () => pollSession(page);
  page.queryServerStatus = () => queryServerStatus(page);
  page.remoteView = new RemoteView({
    invoke: page.call,
    // The customer's remote section and saved access follow the remote host's state.
    onChange: () => {
      if (!state.opened || state.unloading) return;
      features.client.render(page);
      features.saved.sync(page);
    },
    win,
    doc,
  });
  page.chrome = new WindowChrome({
    desktop,
    doc,
    win,
    getWindow: currentWindow,
    onError: (text) => setFeedback(page, 'error', text),
    onClosing: () => setFeedback(page, 'loading', 'Encerrando o atendimento e removendo a conexão antes de fechar…'),
  });

  page.start = () => {
    applyTheme(page);
    reportFrontendReady(doc);
    doc.getElementById('startup-retry')?.addEventListener('click', () => runStartup(page));
    runStartup(page);
    const stopTimers = startPageTimers(page);
    const stopBeat = startBeat(doc, win);
    const markVisibility = () => doc.documentElement.classList.toggle('is-page-hidden', doc.visibilityState === 'hidden');
    markVisibility();
    doc.addEventListener('visibilitychange', () => {
      markVisibility();
      if (doc.visibilityState === 'visible') features.usb.visible(page);
    });
    doc.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') doc.getElementById('modal-root')?.replaceChildren();
    });
    win.addEventListener('pagehide', () => {
      page.remoteView.dispose();
      state.unloading = true;
      state.generation += 1;
      stopTimers();
      stopBeat();
      for (const unlisten of page.subscriptions.splice(0)) unlisten();
      page.chrome.dispose();
    });
  };
  return page;
}
