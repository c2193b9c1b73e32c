// The customer's screen in the main window of the client edition: the code entry with its
// session card and USB card, or, while a remote attendance runs, the remote section that tells
// the customer the computer is being watched and controlled. Both hold the hosts of saved access
// (SavedAccessPanel draws into them) and the window follows what the screen shows with a compact
// or an expanded size. The decisions live in client-screen-rules.js; this file only builds and
// updates elements, with every value from the program set as text.
import {
  checkCode, codeScreenView, filterCode, peerText, remoteSectionView, showsRemoteSection, windowMode,
} from './client-screen-rules.js';
import { setText } from '../shared/dom-text.js';
import { setDisabled } from '../shared/held-focus.js';
import { icon } from './icons.js';

const SAVED_HOST = '<div id="client-saved-access" class="client-saved-access" hidden></div>';

function heroMarkup({ heading, line, headingId = '' }) {
  const id = headingId ? ` id="${headingId}"` : '';
  return (
    '<section class="client-heading page-hero">' +
    '<p class="eyebrow">VIMBO</p>' +
    `<h1${id} class="client-title">${heading}</h1>` +
    `<p class="client-lead">${line}</p>` +
    '</section>'
  );
}

function codeScreenMarkup(page) {
  return (
    heroMarkup({
      heading: 'Conecte-se ao seu técnico.',
      line: 'Insira o código do técnico para iniciar seu atendimento.',
      headingId: 'client-title',
    }) +
    '<section id="client-connect" class="client-connect card">' +
    '<form id="connect-form" class="connect-form" novalidate>' +
    '<label class="code-label" for="connection-code">Código do técnico</label>' +
    `<div class="code-field">${icon('link', 'code-field-icon')}` +
    '<input id="connection-code" name="code" type="text" inputmode="numeric" pattern="[0-9]{5}" placeholder="00000"' +
    ' autocomplete="off" spellcheck="false" maxlength="5" required aria-describedby="code-help code-error"></div>' +
    '<div id="initial-saved-consent" class="initial-saved-consent" hidden></div>' +
    '<p id="code-error" class="code-error" role="alert" hidden></p>' +
    `<button type="submit" id="connect-button" class="primary-button connect-button"><span class="button-label">Conectar</span>${icon('arrow')}</button>` +
    '<p id="code-help" class="code-help">Digite o código para conectar.</p>' +
    '</form>' +
    '</section>' +
    '<div id="action-feedback" class="action-feedback"></div>' +
    // While the code is sent the card replaces the form, and a keyboard user's focus waits on it.
    '<section id="client-session-card" class="card client-session-card" tabindex="-1" aria-label="Sessão com o técnico" hidden>' +
    '<span class="pill">SESSÃO COM O TÉCNICO</span>' +
    '<p id="client-session" class="client-session" hidden></p>' +
    '<div id="connection-panel" class="connection-panel" hidden></div>' +
    '</section>' +
    `<div id="client-usb" class="client-usb">${page.features.usb.markup('client')}</div>`
  );
}

function remoteSectionMarkup() {
  return (
    heroMarkup({ heading: 'Tela e controle remoto', line: 'Acesso autorizado ao inserir o código do técnico.' }) +
    '<div id="action-feedback" class="action-feedback"></div>' +
    '<section id="remote-session" class="card remote-session client-remote">' +
    '<div class="remote-session-head">' +
    '<div class="remote-session-title">' +
    '<span class="pill">SEU COMPUTADOR</span>' +
    '<h3 id="remote-session-label">Preparando acesso</h3>' +
    '<p id="remote-status" class="remote-status" role="status" aria-live="polite"></p>' +
    '</div>' +
    `<button type="button" id="remote-end" class="danger-button remote-end" hidden>${icon('disconnect')}<span class="button-label">Encerrar acesso remoto</span></button>` +
    '</div>' +
    `<div class="remote-consent" role="status">${icon('eye', 'remote-consent-icon')}` +
    '<span id="remote-consent-label">Acesso à tela autorizado para este atendimento.</span></div>' +
    '<p id="remote-error" class="remote-error" role="alert" hidden></p>' +
    '<button type="button" id="remote-retry" class="secondary-button remote-retry" hidden>Tentar acesso remoto</button>' +
    '</section>'
  );
}

function setButton(button, { hidden, disabled, label }) {
  if (!button) return;
  if (hidden !== undefined) button.hidden = hidden;
  if (disabled !== undefined) setDisabled(button, disabled);
  if (label !== undefined) setText(button.querySelector('.button-label') ?? button, label);
}

function showCodeError(doc, text) {
  const input = doc.getElementById('connection-code');
  const error = doc.getElementById('code-error');
  if (input) {
    if (text) input.setAttribute('aria-invalid', 'true');
    else input.removeAttribute('aria-invalid');
  }
  if (error) {
    setText(error, text);
    error.hidden = text === '';
  }
}

function bindCodeScreen(page) {
  const { doc, features } = page;
  const input = doc.getElementById('connection-code');
  input?.addEventListener('input', () => {
    const code = filterCode(input.value);
    if (input.value !== code) input.value = code;
    features.saved.codeChanged(code);
    showCodeError(doc, '');
  });
  doc.getElementById('connect-form')?.addEventListener('submit', (event) => {
    event.preventDefault();
    const checked = checkCode(input?.value);
    if (!checked.ok) {
      showCodeError(doc, checked.error);
      input?.focus();
      return;
    }
    showCodeError(doc, '');
    page.run('join_network', { code: checked.code });
  });
  features.usb.bind(page);
}

function bindRemoteSection(page) {
  const { doc } = page;
  doc.getElementById('remote-end')?.addEventListener('click', () => page.run('end_session', {}));
  doc.getElementById('remote-retry')?.addEventListener('click', () => {
    if (!page.state.busy) page.remoteView.retry();
  });
}

// Builds the screen that fits the session into `main`; the caller runs the refresh pass.
export function buildClientScreen(page) {
  const { doc, state, features } = page;
  state.panelRenderKey = '';
  page.remoteView.mount(null);
  state.clientRemote = showsRemoteSection(state.session);
  const main = doc.getElementById('main');
  if (!main) return;
  main.innerHTML = (state.clientRemote ? remoteSectionMarkup() : codeScreenMarkup(page)) + SAVED_HOST;
  if (state.clientRemote) bindRemoteSection(page);
  else bindCodeScreen(page);
  features.saved.bind(page);
  if (!state.clientRemote && !state.session) doc.getElementById('connection-code')?.focus();
}

const peerShown = new WeakMap();

function renderPeer(doc, session) {
  const host = doc.getElementById('client-session');
  if (!host) return;
  const text = peerText(session);
  host.hidden = text === '';
  if (peerShown.get(host) === text) return;
  peerShown.set(host, text);
  host.innerHTML = text ? `${icon('monitor')}<span></span>` : '';
  if (text) host.querySelector('span').textContent = text;
}

function renderCodeScreen(page) {
  const { doc, state } = page;
  const view = codeScreenView(state);
  setButton(doc.getElementById('connect-button'), view.connect);
  const card = doc.getElementById('client-connect');
  if (card) card.hidden = view.cardHidden;
  setText(doc.getElementById('client-title'), view.heading);
  renderPeer(doc, state.session);
}

function renderRemoteSection(page) {
  const { doc, state } = page;
  const view = remoteSectionView({
    session: state.session,
    remote: page.remoteView.state,
    busy: state.busy,
    busyCommand: state.busyCommand,
  });
  setText(doc.getElementById('remote-session-label'), view.heading);
  setText(doc.getElementById('remote-status'), view.status);
  setButton(doc.getElementById('remote-end'), view.end);
  setText(doc.getElementById('remote-consent-label'), view.consent);
  const error = doc.getElementById('remote-error');
  setText(error, view.error);
  error.hidden = view.error === '';
  setButton(doc.getElementById('remote-retry'), view.retry);
}

// Brings the screen up to date: every refresh pass and every change of the remote host's state.
export function renderClientScreen(page) {
  const { doc, state } = page;
  if (!state.opened || state.unloading) return;
  if (doc.getElementById('remote-session')) renderRemoteSection(page);
  else renderCodeScreen(page);
}

// Sends the window's size when it differs from the last one sent; a failure is ignored.
export function applyWindowMode(page) {
  const { state, features } = page;
  if (state.edition !== 'client' || !state.desktop || !state.opened || state.unloading) return;
  const mode = windowMode({
    session: state.session,
    savedNeedsRoom: features.saved.windowNeeds(),
    feedback: state.feedback,
    installError: state.updateInstallError,
    reportState: state.reportState,
    busy: state.busy,
    busyCommand: state.busyCommand,
  });
  if (mode === state.windowModeSent) return;
  state.windowModeSent = mode;
  Promise.resolve()
    .then(() => page.call('client_window_mode', { mode }))
    .catch(() => {
      // The window keeps its size; the screen still works.
    });
}

// The hooks of features.client.
export function clientScreen() {
  return {
    build: buildClientScreen,
    // The rebuild runs the refresh pass itself.
    rebuildIfNeeded: (page) => {
      const { state } = page;
      if (Boolean(state.clientRemote) === showsRemoteSection(state.session)) return false;
      page.features.client.build(page);
      state.clientRemote = showsRemoteSection(state.session);
      page.refresh();
      return true;
    },
    remoteShown: (page) =>
      Boolean(page.state.clientRemote) && page.state.opened && page.doc.getElementById('remote-session') !== null,
    render: renderClientScreen,
    layout: applyWindowMode,
  };
}
