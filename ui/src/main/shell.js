// The shell of an edition's screen: the custom title bar, the main area with its footer, and the
// hosts for the toast and the dialogs.
import { escapeHtml } from '../shared/escape-html.js';
import { icon, productMark, wordmark } from './icons.js';
import { bindThemeSwitch } from './theme.js';
import { DRAG_REGION_ATTRIBUTE } from './window-chrome.js';

const EDITION_LABELS = {
  technician: { edition: 'Técnico', station: 'Estação do técnico', fallbackName: 'Vimbo Técnico' },
  client: { edition: 'Cliente', station: 'Computador do cliente', fallbackName: 'Vimbo Cliente' },
};

// The window buttons, disabled until the window interface is ready.
export function windowButtonsMarkup(extraClass = '') {
  return (
    `<div class="window-controls${extraClass ? ` ${extraClass}` : ''}" role="group" aria-label="Controles da janela">` +
    `<button type="button" id="window-minimize" class="window-button" aria-label="Minimizar janela" disabled>${icon('minimize')}</button>` +
    `<button type="button" id="window-close" class="window-button window-close" aria-label="Fechar janela" disabled>${icon('close')}</button>` +
    '</div>'
  );
}

export function themeToggleMarkup() {
  return '<button type="button" id="theme-toggle" class="theme-toggle" aria-label="Ativar modo escuro" aria-pressed="false"></button>';
}

function titleBarMarkup(page) {
  const { state, features } = page;
  const labels = EDITION_LABELS[state.edition];
  const name = state.environment?.computerName || labels.fallbackName;
  const preview = state.desktop ? '' : '<span class="preview-label">PRÉVIA DA INTERFACE</span>';
  return (
    '<header class="window-titlebar" aria-label="Vimbo">' +
    `<div class="window-drag-region" ${DRAG_REGION_ATTRIBUTE}>` +
    `<span class="titlebar-wordmark">${productMark('titlebar-mark')}${wordmark()}` +
    `<span class="titlebar-divider"></span><span class="titlebar-edition">${labels.edition}</span></span>` +
    '<span class="window-close-status" role="status" aria-live="polite"></span>' +
    preview +
    `<span class="station">${icon('monitor', 'station-icon')}<span class="station-copy">` +
    `<strong class="station-name">${escapeHtml(name)}</strong><small class="station-label">${labels.station}</small></span></span>` +
    '</div>' +
    `<div class="window-theme">${state.edition === 'technician' ? features.settings.titlebarMarkup() : ''}${themeToggleMarkup()}</div>` +
    '<div id="titlebar-session-controls" class="titlebar-session-controls"></div>' +
    windowButtonsMarkup() +
    '</header>'
  );
}

function footerMarkup(page) {
  const { state, features } = page;
  const technician = state.edition === 'technician';
  const version = technician
    ? `<span class="dashboard-version">v${escapeHtml(state.desktop ? state.environment?.version ?? '' : '0.1.0')}</span>`
    : '';
  const logout =
    technician && state.desktop
      ? `<button type="button" id="sidebar-logout" class="icon-mini danger" aria-label="Sair da conta" title="Sair da conta">${icon('disconnect')}</button>`
      : '';
  // The update and report controls place the sign-out button among their own.
  const actions = features.updates.footerMarkup(state.edition, logout);
  if (version === '' && actions === '') return '';
  return `<footer class="app-footer">${version}<div class="footer-actions">${actions}</div></footer>`;
}

export function buildShell(page) {
  const { doc, state } = page;
  const app = doc.getElementById('app');
  const shellClass = state.edition === 'client' ? 'client-shell' : 'technician-shell dashboard-shell';
  state.endButtonKey = '';
  app.innerHTML =
    titleBarMarkup(page) +
    `<div class="app-shell ${shellClass}"><main id="main" class="app-main"></main>${footerMarkup(page)}</div>` +
    '<div id="toast" class="toast" role="status" aria-live="polite"></div>' +
    '<div id="modal-root"></div>' +
    '<div id="settings-root"></div>';
  bindThemeSwitch(page);
  page.features.settings.bind(page);
  doc.getElementById('sidebar-logout')?.addEventListener('click', () => page.signOut());
  page.features.updates.bind(page);
  page.buildEditionScreen();
  page.chrome.bind();
  page.features.updates.render(page);
  page.refresh();
}
