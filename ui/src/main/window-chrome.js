// WindowChrome: the controller of the page's own title bar. It minimizes and asks to close the
// window through the host, drags the window from the drag region (a double click never
// maximizes), dims the bar while the window is inactive, and shows the closing state until the
// program closes, hides or refuses (kivo-close-blocked) the close.
import { failureText } from '../remote-view.js';
import { windowChromeView } from './shell-rules.js';

export const DRAG_REGION_ATTRIBUTE = 'data-kivo-drag-region';

export class WindowChrome {
  // getWindow(): the host's handle of this window (throws or null without one); onError(text);
  // onClosing(): the close was asked for.
  constructor({ desktop, doc, win, getWindow, onError, onClosing }) {
    this.desktop = desktop;
    this.doc = doc;
    this.win = win;
    this.getWindow = getWindow;
    this.onError = onError;
    this.onClosing = onClosing;
    this.window = null;
    this.closing = false;
    this.focused = true;
    this.disposed = false;
    this.initialised = false;
    this.subscriptions = [];
    this.bound = new WeakSet();
  }

  // Wires the title bar built last; called after every rebuild of a title bar.
  bind() {
    for (const button of this.doc.querySelectorAll('#window-minimize')) this.wire(button, () => this.minimize());
    for (const button of this.doc.querySelectorAll('#window-close')) this.wire(button, () => this.close());
    for (const region of this.doc.querySelectorAll(`[${DRAG_REGION_ATTRIBUTE}]`)) this.wireDragRegion(region);
    this.update();
    if (this.desktop && !this.initialised) this.initialise();
  }

  wire(button, action) {
    if (this.bound.has(button)) return;
    this.bound.add(button);
    button.addEventListener('click', action);
  }

  wireDragRegion(region) {
    if (this.bound.has(region)) return;
    this.bound.add(region);
    const suppress = (event) => {
      event.preventDefault();
      event.stopImmediatePropagation();
    };
    region.addEventListener('dblclick', suppress);
    region.addEventListener('mousedown', (event) => {
      if (event.detail > 1) {
        suppress(event);
        return;
      }
      if (event.button !== 0 || event.target !== region || !this.window || this.disposed) return;
      event.preventDefault();
      this.window.startDragging().catch(() => {});
    });
  }

  initialise() {
    this.initialised = true;
    try {
      const handle = this.getWindow();
      if (!handle) throw new Error('janela indisponível');
      // The host reports focus changes of its window to the document; the page follows them.
      const onFocus = () => this.setFocused(true);
      const onBlur = () => this.setFocused(false);
      this.win.addEventListener('focus', onFocus);
      this.win.addEventListener('blur', onBlur);
      this.subscriptions.push(() => {
        this.win.removeEventListener('focus', onFocus);
        this.win.removeEventListener('blur', onBlur);
      });
      this.window = handle;
      this.focused = this.doc.hasFocus();
    } catch (failure) {
      this.window = null;
      this.onError(`Não foi possível ativar os controles da janela: ${failureText(failure)}`);
    }
    this.update();
  }

  setFocused(focused) {
    this.focused = focused;
    this.update();
  }

  async minimize() {
    if (!this.window || this.disposed) return;
    try {
      await this.window.minimize();
    } catch (failure) {
      this.update();
      this.onError(`Não foi possível minimizar: ${failureText(failure)}`);
    }
  }

  async close() {
    if (!this.window || this.disposed || this.closing) return;
    this.closing = true;
    this.update();
    this.onClosing();
    try {
      await this.window.close();
    } catch (failure) {
      this.closing = false;
      this.update();
      this.onError(`Não foi possível solicitar o fechamento: ${failureText(failure)}`);
    }
  }

  // The program refused or turned the close into hiding the window.
  closeBlocked() {
    this.closing = false;
    this.update();
  }

  update() {
    const view = windowChromeView({
      desktop: this.desktop,
      hasWindow: this.window !== null,
      closing: this.closing,
      focused: this.focused,
    });
    for (const bar of this.doc.querySelectorAll('.window-titlebar, .auth-chrome')) {
      bar.classList.toggle('is-inactive', view.inactive);
    }
    for (const button of this.doc.querySelectorAll('#window-minimize')) {
      button.disabled = view.minimize.disabled;
      button.title = view.minimize.title;
    }
    for (const button of this.doc.querySelectorAll('#window-close')) {
      button.disabled = view.close.disabled;
      button.title = view.close.title;
      button.setAttribute('aria-busy', String(view.close.busy));
    }
    for (const status of this.doc.querySelectorAll('.window-close-status')) status.textContent = view.status;
  }

  dispose() {
    this.disposed = true;
    for (const unsubscribe of this.subscriptions.splice(0)) unsubscribe();
  }
}
