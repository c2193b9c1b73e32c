// The technician's screen: the choice between USB and remote access, the code card or the card
// of the running attendance, and the remote section from which the remote-control window opens.
import { failureText } from '../remote-view.js';
import { escapeHtml } from '../shared/escape-html.js';
import { focusedWithin, refocusWithin, setDisabled } from '../shared/held-focus.js';
import { accessCardModel, remoteSectionModel } from './dashboard-rules.js';
import { setFeedback } from './feedback.js';
import { icon } from './icons.js';
import { isReadyRemoteSession } from './session-rules.js';

function modeButton(view, current, { label, iconName, title, subtitle }) {
  const active = view === current;
  return (
    `<button type="button" class="mode-button${active ? ' active' : ''}" data-view="${view}" aria-label="${label}" aria-pressed="${active}">` +
    `${icon(iconName, 'mode-icon')}<span class="mode-copy"><strong>${title}</strong><small>${subtitle}</small></span></button>`
  );
}

const ACCESS_CARD =
  '<section id="access-card" class="access-card">' +
  '<div id="access-content" class="access-content"></div>' +
  '<div id="connection-panel" class="connection-panel" hidden></div>' +
  '</section>';

function remoteSectionMarkup(page) {
  return (
    '<section id="remote-session" class="card remote-session waiting-code">' +
    '<div class="remote-session-head">' +
    '<div class="remote-session-title">' +
    '<span class="pill">ACESSO REMOTO</span>' +
    '<h3 id="remote-session-label">Conectar ao Cliente</h3>' +
    '<p id="remote-status" class="remote-status" role="status" aria-live="polite"></p>' +
    '</div>' +
    `<button type="button" id="remote-end" class="danger-button remote-end" hidden>${icon('disconnect')}<span class="button-label">Encerrar acesso remoto</span></button>` +
    '</div>' +
    '<div id="remote-code-panel" class="remote-code-panel">' +
    '<p class="remote-code-kicker">Código de acesso</p>' +
    '<p id="remote-code" class="remote-code" hidden>— — —</p>' +
    '<p id="remote-code-help" class="remote-code-help">O Cliente deve inserir este código no aplicativo.</p>' +
    `<button type="button" id="generate-remote-code" class="dashboard-action">${icon('link')}<span class="button-label">Gerar código OTP</span></button>` +
    '</div>' +
    '<div id="remote-display" class="remote-display" hidden>' +
    `<button type="button" id="open-remote-control" class="dashboard-action">${icon('monitor')}<span class="button-label">Abrir controle</span></button>` +
    '<p class="remote-display-hint">Tela e controle em uma janela separada.</p>' +
    '</div>' +
    `<p id="remote-error" class="remote-error" role="alert" hidden></p>` +
    '<button type="button" id="remote-retry" class="secondary-button remote-retry" hidden>Tentar acesso remoto</button>' +
    page.features.updates.remoteReportMarkup() +
    '</section>'
  );
}

function technicianScreenMarkup(page) {
  const { view } = page.state;
  return (
    '<section class="dashboard-hero">' +
    '<div class="dashboard-intro">' +
    '<p class="eyebrow">CONEXÃO SEGURA E SIMPLES</p>' +
    '<h1 class="dashboard-title">Conecte com<br><em>segurança.</em></h1>' +
    '<p class="dashboard-lead">Escolha o modo e gere um código para o Cliente.</p>' +
    '<img class="dashboard-art" src="/connection-hero.webp" alt="" draggable="false">' +
    '</div>' +
    '<section class="card dashboard-connect" aria-labelledby="connect-title">' +
    '<h2 id="connect-title" class="card-title">Modo de conexão</h2>' +
    '<p class="card-lead">Escolha como deseja conectar ao Cliente.</p>' +
    '<div class="connection-modes" role="group" aria-label="Modo de conexão">' +
    modeButton('usb', view, { label: 'USB', iconName: 'usb', title: 'USB', subtitle: 'Compartilhar dispositivos' }) +
    modeButton('remote', view, { label: 'Acesso remoto', iconName: 'monitor', title: 'Acesso remoto', subtitle: 'Tela e controle' }) +
    '</div>' +
    `<div id="dashboard-mode-content" class="dashboard-mode-content">${view === 'remote' ? remoteSectionMarkup(page) : ACCESS_CARD}</div>` +
    '</section>' +
    '</section>' +
    '<div id="action-feedback" class="action-feedback"></div>' +
    `<div id="dashboard-usb" class="dashboard-usb">${view === 'usb' ? page.features.usb.markup('technician') : ''}</div>` +
    page.features.saved.markup('technician')
  );
}

function bindTechnicianScreen(page) {
  const main = page.doc.getElementById('main');
  for (const button of main.querySelectorAll('.connection-modes [data-view]')) {
    button.addEventListener('click', () => setView(page, button.dataset.view));
  }
  const on = (id, handler) => page.doc.getElementById(id)?.addEventListener('click', handler);
  on('generate-remote-code', () => page.run('create_remote_network', {}));
  on('remote-end', () => page.run('end_session', {}));
  on('open-remote-control', () => openRemoteWindow(page));
  on('remote-retry', () => openRemoteWindow(page));
  page.features.usb.bind(page);
  page.features.saved.bind(page);
  page.features.updates.bind(page);
}

export function buildTechnicianScreen(page) {
  const { state } = page;
  state.accessRenderKey = '';
  state.panelRenderKey = '';
  page.remoteView.mount(null);
  const main = page.doc.getElementById('main');
  if (!main) return;
  main.innerHTML = technicianScreenMarkup(page);
  bindTechnicianScreen(page);
}

// Stores the view ("usb" or "remote"; always "usb" for the client), rebuilds the screen and runs
// the refresh pass. The control that had the focus (the mode button pressed) has it again.
export function setView(page, view) {
  const { state } = page;
  const main = page.doc.getElementById('main');
  const focused = main ? focusedWithin(main) : null;
  state.view = state.edition === 'client' ? 'usb' : view;
  page.buildEditionScreen();
  page.chrome.bind();
  page.refresh();
  if (main?.isConnected) refocusWithin(main, focused);
}

function codeCardMarkup(model) {
  const caption = model.shown
    ? `<p class="code-caption">${icon('clock')}<span>Válido até ${escapeHtml(model.expiry)}</span>` +
      `<button type="button" id="copy-code" class="text-button copy-code">${icon('copy')}<span>Copiar código</span></button></p>`
    : '<p class="code-caption">Gere um código para o cliente entrar.</p>';
  const action = model.shown
    ? '<p class="code-waiting" role="status"><span class="waiting-dot"></span>Aguardando o cliente</p>'
    : `<button type="button" id="generate-code" class="dashboard-action"${model.generate.disabled ? ' disabled' : ''}>` +
      `${icon('shield')}<span class="button-label">${model.generate.label}</span>${icon('chevron', 'action-chevron')}</button>`;
  return (
    `<div class="access-tile">${icon(model.shown ? 'link' : 'laptop')}</div>` +
    '<div class="access-copy">' +
    '<span class="pill">CÓDIGO DE ATENDIMENTO</span>' +
    `<p class="code-value ${model.shown ? 'has-code' : 'no-code'}">${escapeHtml(model.code)}</p>${caption}` +
    '</div>' +
    `<div class="access-action">${action}</div>`
  );
}

function attendanceMarkup(model, usbCardPresent) {
  const chips = model.chips.map((chip) => `<li>${escapeHtml(chip)}</li>`).join('');
  let action = '';
  if (model.action?.kind === 'detach') {
    action = `<button type="button" id="focus-usb-detach" class="danger-button">${icon('disconnect')}<span>Desconectar USB</span></button>`;
  } else if (model.action?.kind === 'refresh' && usbCardPresent) {
    action = `<button type="button" id="refresh-remote-usb" class="secondary-button">${icon('refresh')}<span>Atualizar dispositivos</span></button>`;
  }
  return (
    `<div class="access-tile">${icon('laptop')}</div>` +
    '<div class="access-copy">' +
    '<span class="pill pill-live">ATENDIMENTO ATIVO</span>' +
    `<h3 class="access-heading" title="${escapeHtml(model.heading)}">${escapeHtml(model.heading)}</h3>` +
    `<p class="access-status${model.ready ? ' ready' : ''}">${escapeHtml(model.status)}</p>` +
    `<ul class="access-chips">${chips}</ul>` +
    '</div>' +
    `<div class="access-action">${action}</div>`
  );
}

async function copyCode(page, code) {
  try {
    await page.win.navigator.clipboard.writeText(code);
    setFeedback(page, 'success', 'Código copiado. Envie ao cliente.');
  } catch {
    setFeedback(page, 'error', 'Não foi possível copiar. Selecione o código e copie manualmente.');
  }
}

// The access card, rebuilt only when what it is built from changed.
export function renderAccessCard(page) {
  const { doc, state } = page;
  const content = doc.getElementById('access-content');
  if (!content) return;
  const nowSeconds = Date.now() / 1000;
  const model = accessCardModel({ ...state, nowSeconds });
  const key = JSON.stringify([state.session, state.usbStatus, state.busy, state.busyCommand, model]);
  if (state.accessRenderKey === key) return;
  state.accessRenderKey = key;
  const usbCardPresent = page.features.usb.present;
  content.innerHTML = model.kind === 'code' ? codeCardMarkup(model) : attendanceMarkup(model, usbCardPresent);
  content.className = `access-content ${model.kind === 'code' ? 'code-card' : 'attendance-card'}`;
  const on = (id, handler) => content.querySelector(`#${id}`)?.addEventListener('click', handler);
  on('generate-code', () => page.run('create_network', {}));
  on('copy-code', () => copyCode(page, state.session?.code ?? ''));
  on('focus-usb-detach', () => page.run('detach_usb_device', { port: model.action.port }));
  on('refresh-remote-usb', () => page.features.usb.refresh({ userStarted: true }));
}

const shownMarkup = new WeakMap();

// Replaces an element's fixed markup only when it changed, so focus and hover stay put.
function setMarkup(element, markup) {
  if (shownMarkup.get(element) === markup) return;
  shownMarkup.set(element, markup);
  element.innerHTML = markup;
}

function setButton(button, { hidden, disabled, label }) {
  if (hidden !== undefined) button.hidden = hidden;
  if (disabled !== undefined) setDisabled(button, disabled);
  const text = button.querySelector('.button-label') ?? button;
  if (label !== undefined && text.textContent !== label) text.textContent = label;
}

// Brings the technician's remote section up to date (every refresh pass and window request).
export function updateRemoteSection(page) {
  const { doc, state } = page;
  const card = doc.getElementById('remote-session');
  if (!card) return;
  const model = remoteSectionModel({
    session: state.session,
    busy: state.busy,
    busyCommand: state.busyCommand,
    opening: state.openingViewer,
    viewerError: state.viewerError,
  });
  const byId = (id) => doc.getElementById(id);
  card.classList.toggle('waiting-code', model.waitingCode);
  byId('remote-status').textContent = model.status;
  const label = byId('remote-session-label');
  label.textContent = model.heading;
  label.title = model.heading;
  setButton(byId('remote-end'), model.end);
  const code = byId('remote-code');
  code.hidden = model.code.hidden;
  code.textContent = model.code.text;
  byId('remote-code-panel').hidden = model.codePanelHidden;
  const generate = byId('generate-remote-code');
  setDisabled(generate, model.generate.disabled);
  setMarkup(
    generate,
    `${model.generate.creating ? icon('refresh', 'spin') : icon('shield')}` +
      `<span class="button-label">${model.generate.label}</span>${icon('chevron', 'action-chevron')}`,
  );
  byId('remote-display').hidden = model.display.hidden;
  setButton(byId('open-remote-control'), { disabled: model.display.disabled, label: model.display.label });
  const error = byId('remote-error');
  error.textContent = model.error;
  error.hidden = model.error === '';
  setButton(byId('remote-retry'), model.retry);
  const report = byId('remote-report');
  if (report) report.hidden = error.hidden;
}

// Opens the remote-control window of a ready remote session (technician only, one request at a time).
export async function openRemoteWindow(page) {
  const { state } = page;
  if (state.edition !== 'technician' || !isReadyRemoteSession(state.session) || state.openingViewer) return;
  state.autoOpened.add(state.session.sessionId);
  state.openingViewer = true;
  state.viewerError = '';
  updateRemoteSection(page);
  try {
    await page.call('open_remote_window', {});
  } catch (failure) {
    state.viewerError = failureText(failure);
  } finally {
    state.openingViewer = false;
    updateRemoteSection(page);
  }
}

// Each ready remote session opens the remote-control window by itself once.
export function openViewerWhenDue(page) {
  const { state } = page;
  if (state.edition !== 'technician' || !state.desktop || !state.opened || state.unloading) return;
  if (isReadyRemoteSession(state.session) && !state.autoOpened.has(state.session.sessionId)) openRemoteWindow(page);
}
