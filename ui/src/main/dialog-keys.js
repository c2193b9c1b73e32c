// What every dialog of the main page does with the keyboard: while it is open its key handler
// runs ahead of all others, Escape closes it and Tab and Shift+Tab go round its own controls; when
// it closes, the control that opened it has the focus again (found anew when a render replaced it).
import { focusKey, restoreFocus } from '../shared/held-focus.js';

const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), a[href]';

// The control that has the focus now, to be given it back later.
export function rememberOpener(doc) {
  const opener = doc.activeElement;
  const key = focusKey(opener);
  return {
    restore(keyboard = true) {
      if (opener && opener !== doc.body && doc.contains(opener)) opener.focus({ preventScroll: true });
      else if (key) restoreFocus(doc.querySelector(key), keyboard);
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
  const unbind = () => doc.removeEventListener('keydown', onKey, true);
  doc.addEventListener('keydown', onKey, true);
  return unbind;
}
