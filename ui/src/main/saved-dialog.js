// The confirmation dialog of saved access (rename, remove, grant, revoke): one at a time in
// "modal-root", focus kept inside, Escape and the backdrop closing it unless its action runs, the
// action's failure shown in the dialog with the buttons enabled again. successor(): where the
// focus goes when the action took the opener's row away, or null.
import { escapeHtml } from '../shared/escape-html.js';
import { isHeld, keyboardFocused, setDisabled } from '../shared/held-focus.js';
import { bindDialogKeys, dialogShown, rememberOpener } from './dialog-keys.js';
import { icon } from './icons.js';

export function openConfirmDialog(panel, { title, bodyMarkup, confirmLabel, action, danger = false, successor = null }) {
  panel.closeDialog();
  const doc = panel.doc;
  const host = doc.getElementById('modal-root');
  if (!host || dialogShown(doc)) return;
  // A render while the dialog is open may replace the opener: then its successor takes the focus.
  const opener = rememberOpener(doc);
  host.innerHTML =
    '<div class="modal-backdrop">' +
    '<div class="modal saved-access-modal" role="dialog" aria-modal="true" aria-labelledby="saved-modal-title" aria-describedby="saved-modal-description">' +
    `<button type="button" id="saved-dialog-close" class="icon-mini" aria-label="Fechar confirmação">${icon('close')}</button>` +
    icon('shield', 'modal-device-icon') +
    `<h2 id="saved-modal-title">${escapeHtml(title)}</h2>` +
    `<div id="saved-modal-description">${bodyMarkup}</div>` +
    '<p id="saved-modal-error" class="field-error" role="alert"></p>' +
    '<div class="saved-modal-actions">' +
    '<button type="button" id="saved-dialog-cancel" class="secondary-button">Cancelar</button>' +
    `<button type="button" id="saved-dialog-confirm" class="${danger ? 'danger-button' : 'primary-button'}">${escapeHtml(confirmLabel)}</button>` +
    '</div></div></div>';
  const dialog = { running: false };
  const modal = host.querySelector('.modal');
  const close = () => {
    const active = doc.activeElement;
    const keyboard = host.contains(active) && (isHeld(active) || keyboardFocused(active));
    unbindKeys();
    host.replaceChildren();
    if (panel.dialog === dialog) panel.dialog = null;
    opener.restore(keyboard, successor);
  };
  const unbindKeys = bindDialogKeys(doc, modal, {
    onEscape: () => {
      if (!dialog.running) close();
    },
  });
  dialog.close = close;
  panel.dialog = dialog;
  const closeUnlessRunning = () => {
    if (!dialog.running) close();
  };
  doc.getElementById('saved-dialog-close').addEventListener('click', closeUnlessRunning);
  doc.getElementById('saved-dialog-cancel').addEventListener('click', closeUnlessRunning);
  host.querySelector('.modal-backdrop').addEventListener('click', (event) => {
    if (event.target === event.currentTarget) closeUnlessRunning();
  });
  const confirm = doc.getElementById('saved-dialog-confirm');
  // Enter in the dialog's field confirms, as Enter in a form's field submits it.
  host.querySelector('#saved-modal-description input')?.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || event.isComposing) return;
    event.preventDefault();
    confirm.click();
  });
  confirm.addEventListener('click', async () => {
    if (dialog.running) return;
    dialog.running = true;
    const buttons = [...host.querySelectorAll('button')];
    for (const button of buttons) setDisabled(button, true);
    confirm.textContent = 'Aguarde…';
    try {
      await action();
      if (panel.dialog === dialog) close();
    } catch (failure) {
      if (panel.dialog !== dialog || !host.isConnected) return;
      doc.getElementById('saved-modal-error').textContent = failureText(failure);
      for (const button of buttons) setDisabled(button, false);
      confirm.textContent = confirmLabel;
    } finally {
      dialog.running = false;
    }
  });
  (doc.getElementById('saved-machine-name') ?? doc.getElementById('saved-dialog-cancel')).focus();
}

export function failureText(failure) {
  if (typeof failure === 'string') return failure;
  if (failure && typeof failure.message === 'string') return failure.message;
  return String(failure);
}
