// The technician's settings dialog: the application data, and the state of the server, the USB
// component and the tunnel, with "Verificar conexão". Opened from the title bar.
import { escapeHtml } from '../shared/escape-html.js';
import { bindDialogKeys, dialogShown, rememberOpener } from './dialog-keys.js';
import { icon } from './icons.js';
import { platformName, serverRow, tunnelRow, usbRow } from './settings-rules.js';

function dialogMarkup(state) {
  const environment = state.environment ?? {};
  const preview = !state.desktop;
  const item = (label, value) => `<div class="settings-item"><dt>${label}</dt><dd>${escapeHtml(value)}</dd></div>`;
  return '<div class="modal-backdrop settings-backdrop">' +
    '<div class="modal dashboard-settings" role="dialog" aria-modal="true" aria-labelledby="settings-title">' +
    `<button type="button" id="close-settings" class="icon-mini" aria-label="Fechar configurações">${icon('close')}</button>` +
    '<h2 id="settings-title">Configurações</h2>' +
    `<button type="button" id="check-status" class="secondary-button">${icon('refresh')}Verificar conexão</button>` +
    `<section class="card settings-card">${icon('monitor')}<h3>Aplicativo</h3><dl>` +
    item('Computador', preview ? 'Prévia no navegador' : environment.computerName ?? '') +
    item('Sistema', preview ? 'Requer aplicativo Windows' : platformName(environment.platform)) +
    item('Versão', preview ? '0.2.0' : environment.version ?? '') +
    '</dl></section>' +
    `<section class="card settings-card">${icon('shield')}<h3>Conexão e componentes</h3><dl>` +
    `<div class="settings-item">${icon('cloud')}<dt>Servidor</dt><dd id="diagnostic-server"></dd></div>` +
    `<div class="settings-item">${icon('usb')}<dt>Componente USB</dt><dd id="diagnostic-usb"></dd></div>` +
    `<div class="settings-item">${icon('shield')}<dt>Conexão</dt><dd id="diagnostic-vpn"></dd></div>` +
    '</dl></section></div></div>';
}

export function settingsFeature() {
  let close = null;
  const open = (page) => {
    close?.();
    const { doc } = page;
    const host = doc.getElementById('settings-root');
    // Another dialog keeps the keyboard until it closes.
    if (!host || dialogShown(doc)) return;
    const opener = rememberOpener(doc);
    host.innerHTML = dialogMarkup(page.state);
    const unbindKeys = bindDialogKeys(doc, host.querySelector('.modal'), { onEscape: () => close?.() });
    close = () => {
      unbindKeys();
      host.replaceChildren();
      close = null;
      opener.restore();
    };
    doc.getElementById('close-settings').addEventListener('click', () => close?.());
    host.querySelector('.settings-backdrop').addEventListener('click', (event) => {
      if (event.target === event.currentTarget) close?.();
    });
    doc.getElementById('check-status').addEventListener('click', async () => {
      await Promise.allSettled([page.queryServerStatus(), page.features.usb.refresh({ userStarted: true })]);
      page.refresh();
    });
    doc.getElementById('close-settings').focus();
    page.refresh();
  };
  return {
    titlebarMarkup: () =>
      `<button type="button" id="open-settings" class="icon-mini" aria-label="Configurações" title="Configurações">${icon('settings')}</button>`,
    bind: (page) => page.doc.getElementById('open-settings')?.addEventListener('click', () => open(page)),
    render: (page) => {
      const { doc, state } = page;
      const server = doc.getElementById('diagnostic-server');
      if (server) {
        const row = serverRow(state);
        server.textContent = row.text;
        server.classList.toggle('online-text', row.online);
        server.title = row.title;
      }
      const usb = doc.getElementById('diagnostic-usb');
      if (usb) usb.textContent = usbRow(page.features.usb.componentsAvailable?.(state.edition) ?? null);
      const vpn = doc.getElementById('diagnostic-vpn');
      if (vpn) vpn.textContent = tunnelRow(state.session);
    },
  };
}
