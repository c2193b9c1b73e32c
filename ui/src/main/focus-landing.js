// Where the keyboard focus goes when an operation that a keyboard user started ends while the
// focus has fallen to the page (the control they pressed was redrawn away or hidden): back to that
// control when it shows again, else to the first control of the nearest part of the screen that
// held it and still shows (the card that replaced the pressed button, the screen after a card hid).
// While the operation runs, a control drawn again disabled is held for the keyboard; one that left
// gives way to the part of the screen that shows the progress, where one is marked as a stop for
// the focus (tabindex -1): the customer's session card while the code is sent, rather than the
// title bar's end of the attendance, which a second Enter would press.
import { focusKey, keyboardFocused, restoreFocus } from '../shared/held-focus.js';

const CONTROLS = 'button, input, select, textarea, a[href], summary, [tabindex]:not([tabindex="-1"])';
const STOPS = '[tabindex="-1"]';

export const shown = (element) => Boolean(element) && element.getClientRects().length > 0;

// Shown and not disabled: a control the keyboard can take now.
export const usable = (element) => shown(element) && !element.disabled;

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

// Only when nothing holds the focus, or when `over` does (where the landing put it while the
// operation ran); `waiting`: the operation runs on. A control hidden while it had the focus still
// holds it until the browser next draws, and then loses it to the page, so it counts as fallen
// already. Answers the element that took the focus, or null.
export function landFocus(doc, origin, { over = null, waiting = false } = {}) {
  if (!origin) return null;
  const active = doc.activeElement;
  if (active && active !== doc.body && active !== over && shown(active)) return null;
  const control = origin.key ? doc.querySelector(origin.key) : null;
  // While the operation runs, its control drawn again disabled is held for the keyboard.
  if (waiting ? shown(control) : usable(control)) {
    restoreFocus(control);
    return control;
  }
  for (const place of origin.places) {
    const container = doc.querySelector(place);
    if (!shown(container)) continue;
    const firstControl = () => [...container.querySelectorAll(CONTROLS)].find(usable);
    const firstStop = () => [...container.querySelectorAll(STOPS)].find(shown);
    const first = waiting ? firstStop() ?? firstControl() : firstControl() ?? firstStop();
    if (first) {
      first.focus({ preventScroll: false });
      return first;
    }
  }
  return null;
}
