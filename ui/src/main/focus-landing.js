// Where the keyboard focus goes when an operation that a keyboard user started ends while the
// focus has fallen to the page (the control they pressed was redrawn away or hidden): back to that
// control when it shows again, else to the first control of the nearest part of the screen that
// held it and still shows (the card that replaced the pressed button, the screen after a card hid).
import { focusKey, keyboardFocused, restoreFocus } from '../shared/held-focus.js';

const CONTROLS = 'button, input, select, textarea, a[href], summary, [tabindex]:not([tabindex="-1"])';

const shown = (element) => Boolean(element) && element.getClientRects().length > 0;

// The keyboard's place before an operation starts, or null when the focus is not the keyboard's.
export function keyboardOrigin(doc) {
  const active = doc.activeElement;
  if (!active || active === doc.body || !keyboardFocused(active)) return null;
  const places = [];
  for (let node = active.parentElement; node && node !== doc.body; node = node.parentElement) {
    if (node.id) places.push(`#${CSS.escape(node.id)}`);
  }
  return { key: focusKey(active), places };
}

// After the operation: only when nothing holds the focus. A control hidden while it had the focus
// still holds it until the browser next draws, and then loses it to the page, so it counts as
// fallen already.
export function landFocus(doc, origin) {
  if (!origin) return;
  const active = doc.activeElement;
  if (active && active !== doc.body && shown(active)) return;
  const control = origin.key ? doc.querySelector(origin.key) : null;
  if (shown(control) && !control.disabled) {
    restoreFocus(control);
    return;
  }
  for (const place of origin.places) {
    const container = doc.querySelector(place);
    if (!shown(container)) continue;
    const first = [...container.querySelectorAll(CONTROLS)].find((element) => shown(element) && !element.disabled);
    if (first) {
      first.focus({ preventScroll: false });
      return;
    }
  }
}
