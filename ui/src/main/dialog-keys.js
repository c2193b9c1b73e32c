// What every dialog of the main page does with the keyboard: while it is open its key handler
// runs ahead of all others, Escape closes it and Tab and Shift+Tab go round its own controls; when
// it closes, the control that opened it has the focus again (found anew when a render replaced it,
// or the nearest control that still shows when the dialog's change took it away).
//
// One dialog at a time: the backdrop leaves the title bar free, so that the window can still be
// moved, minimized and closed, but the bar's page controls (settings, theme, the end of the
// attendance) take no input while a dialog is open, and no dialog opens over another.
import { focusKey, restoreFocus } from '../shared/held-focus.js';
import { shown } from './focus-landing.js';

const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), a[href]';
const TITLEBAR_PAGE_CONTROLS = '.window-titlebar > :not(.window-drag-region, .window-controls)';

// The dialogs bound in each document, until they are unbound or leave it.
const openDialogs = new WeakMap();

function boundDialogs(doc) {
  const dialogs = openDialogs.get(doc) ?? new Set();
  openDialogs.set(doc, dialogs);
  for (const dialog of dialogs) {
    if (!dialog.isConnected) dialogs.delete(dialog);
  }
  return dialogs;
}

// Whether a dialog of the page is open now.
export function dialogShown(doc) {
  return boundDialogs(doc).size > 0;
}

function quietTitlebar(doc) {
  const quiet = dialogShown(doc);
  for (const part of doc.querySelectorAll(TITLEBAR_PAGE_CONTROLS)) {
    if (part.inert !== quiet) part.inert = quiet;
  }
}

// The control that has the focus now, to be given it back later.
export function rememberOpener(doc) {
  const opener = doc.activeElement;
  const key = focusKey(opener);
  return {
    // successor(): where the focus goes when the opener is gone for good (the row it belonged to
    // left the list), or null.
    restore(keyboard = true, successor = null) {
      if (opener && opener !== doc.body && doc.contains(opener)) {
        opener.focus({ preventScroll: true });
        return;
      }
      const again = key ? doc.querySelector(key) : null;
      // One inside a closed row menu gives way to the menu's button (restoreFocus).
      const closed = again?.closest('details:not([open])')?.querySelector(':scope > summary');
      if (shown(closed ?? again)) {
        restoreFocus(again, keyboard);
        return;
      }
      const next = successor?.();
      if (next) restoreFocus(next, keyboard);
    },
  };
}

// Binds the keys of the open dialog; answers the function that unbinds them. onEscape runs for
// Escape; the handler unbinds itself once the dialog has left the document.
export function bindDialogKeys(doc, dialog, { onEscape }) {
  const onKey = (event) => {
    if (!dialog.isConnected) {
      unbind();
      return;
    }
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopImmediatePropagation();
      onEscape();
      return;
    }
    if (event.key !== 'Tab') return;
    const items = [...dialog.querySelectorAll(FOCUSABLE)];
    if (items.length === 0) return;
    const first = items[0];
    const last = items[items.length - 1];
    const inside = dialog.contains(doc.activeElement);
    if (event.shiftKey && (doc.activeElement === first || !inside)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (doc.activeElement === last || !inside)) {
      event.preventDefault();
      first.focus();
    }
  };
  // A press outside the dialog (the title bar's window buttons, the backdrop) acts as it does
  // but leaves the focus in the dialog instead of handing it to the page.
  const onPress = (event) => {
    if (dialog.isConnected && !dialog.contains(event.target)) event.preventDefault();
  };
  const unbind = () => {
    doc.removeEventListener('keydown', onKey, true);
    doc.removeEventListener('mousedown', onPress, true);
    boundDialogs(doc).delete(dialog);
    quietTitlebar(doc);
  };
  doc.addEventListener('keydown', onKey, true);
  doc.addEventListener('mousedown', onPress, true);
  boundDialogs(doc).add(dialog);
  quietTitlebar(doc);
  return unbind;
}
