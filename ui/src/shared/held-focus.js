// Keyboard users keep their place when the control they act on has to wait. A browser drops the
// focus of a control that becomes disabled to the page's body, so a control that has the focus
// from the keyboard when it must be disabled (or that a render puts back in its place while
// disabled) is held instead: it stays focusable, marked aria-disabled, and ignores the pointer
// and every key but Tab until it is enabled again. A control focused by the pointer is disabled
// as usual.

const guarded = new WeakSet();

function refuse(event) {
  if (event.currentTarget.getAttribute('aria-disabled') !== 'true') return;
  if (event.type === 'keydown' && event.key === 'Tab') return;
  event.preventDefault();
  event.stopImmediatePropagation();
}

function hold(control) {
  if (!guarded.has(control)) {
    guarded.add(control);
    // In the capture phase, so that it runs before the control's own handlers.
    for (const type of ['click', 'mousedown', 'keydown']) control.addEventListener(type, refuse, true);
  }
  control.disabled = false;
  control.setAttribute('aria-disabled', 'true');
}

// Whether the focused control got its focus from the keyboard; a browser that cannot tell is
// taken to say yes, as losing the focus costs a keyboard user more than a held look costs others.
export function keyboardFocused(control) {
  try {
    return control.matches(':focus-visible');
  } catch {
    return true;
  }
}

// Disables or enables the control; one that has the focus from the keyboard is held instead.
export function setDisabled(control, disabled) {
  if (!control) return;
  if (disabled && control.ownerDocument.activeElement === control && keyboardFocused(control)) {
    hold(control);
    return;
  }
  if (control.hasAttribute('aria-disabled')) control.removeAttribute('aria-disabled');
  if (control.disabled !== disabled) control.disabled = disabled;
}

// Whether the control is held by setDisabled or restoreFocus.
export function isHeld(control) {
  return control?.getAttribute('aria-disabled') === 'true';
}

// Gives the focus back to a control found again after a render; a disabled one is held for a
// keyboard user and left alone otherwise. One inside a closed disclosure (a row menu drawn
// closed again) gives way to the disclosure's summary.
export function restoreFocus(control, keyboard = true) {
  if (!control) return;
  const closed = control.closest('details:not([open])');
  const target = closed && !control.matches('summary') ? closed.querySelector(':scope > summary') : control;
  if (!target) return;
  if (target.disabled) {
    if (!keyboard) return;
    hold(target);
  }
  target.focus({ preventScroll: true });
}

// How to find an element again after its markup is replaced: by its id, else by its first data
// attribute; null for one that has neither.
export function focusKey(element) {
  if (!element || element === element.ownerDocument.body) return null;
  if (element.id) return `#${CSS.escape(element.id)}`;
  const data = [...element.attributes].find((attribute) => attribute.name.startsWith('data-'));
  return data ? `[${data.name}="${CSS.escape(data.value)}"]` : null;
}

// The focused control inside the container, to be found again after a render, or null.
export function focusedWithin(container) {
  const focused = container.ownerDocument.activeElement;
  if (!focused || !container.contains(focused)) return null;
  const key = focusKey(focused);
  return key ? { key, keyboard: keyboardFocused(focused) || isHeld(focused) } : null;
}

// After the container's markup was replaced: the control found again takes the focus back.
export function refocusWithin(container, focused) {
  if (focused) restoreFocus(container.querySelector(focused.key), focused.keyboard);
}
