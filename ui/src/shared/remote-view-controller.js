// RemoteView: the page-side controller of one remote session, used by both pages. It starts the
// session's remote side, polls its status once a second, fetches frames at the stream's rate into
// the viewer's image (one request at a time, decoded off-screen before they are shown), and turns
// mouse, wheel, keys and composed text into an ordered stream of input events, releasing
// everything held whenever control is lost. Replies are applied only while the generation has
// not moved since their call, so a session change, stop or dispose drops every older reply.
import { failureText } from './host-bridge.js';
import {
  INPUT_FAILED,
  MAX_QUEUED_INPUT,
  MOVE_INTERVAL_MS,
  STATUS_POLL_MS,
  checkFrame,
  checkedSnapshot,
  clipboardAction,
  composedText,
  followedSession,
  frameBytes,
  frameDelay,
  initialSnapshot,
  letterboxPoint,
  pointerButton,
  wheelDelta,
} from './remote-view-rules.js';

// The program's states of a session whose remote side runs.
const LIVE_STATES = ['waiting', 'connected'];

export class RemoteView {
  // invoke(command, args) -> Promise: the page's command call. onChange(): after every visible
  // change. onClipboard(action): "copy", "cut" or "paste" from the viewer's keys (optional).
  constructor({ invoke, onChange = () => {}, onClipboard = null, win = window, doc = document, now = () => performance.now() }) {
    this.invoke = invoke;
    this.onChange = onChange;
    this.onClipboard = onClipboard;
    this.win = win;
    this.doc = doc;
    this.now = now;

    this.state = initialSnapshot();
    this.session = null;
    this.role = '';
    this.pageVisible = false;
    this.generation = 0;
    this.started = new Set();
    this.startBusy = false;
    this.statusBusy = false;
    this.frameBusy = false;
    this.frameTimer = null;
    this.statusTimer = null;
    this.host = null;
    this.image = null;
    this.keyboard = null;
    this.url = '';
    this.hasFrame = false;
    this.frameError = false;
    // The held error is a refused start, not a failed frame.
    this.startRefused = false;
    this.inputMessage = '';
    this.queue = [];
    this.move = null;
    this.lastMove = -Infinity;
    this.keys = new Set();
    this.inputBusy = false;
    this.inputEngaged = false;
    this.controlling = false;
    this.sharingDispatch = false;
    this.halted = false;
    this.closed = false;

    this.onWindowBlur = () => this.release();
    this.onVisibility = () => {
      if (this.pageHidden()) {
        this.pauseFrames();
        this.release();
      } else {
        this.scheduleFrame();
      }
    };
    this.win.addEventListener('blur', this.onWindowBlur);
    this.doc.addEventListener('visibilitychange', this.onVisibility);
    this.hostListeners = this.makeHostListeners();
  }

  notify() {
    this.onChange();
  }

  pageHidden() {
    return this.doc.visibilityState === 'hidden';
  }

  sessionId() {
    return this.session?.sessionId ?? null;
  }

  // Follows the page's session, the edition word and whether the view counts as visible.
  sync(session, edition, visible) {
    const followed = followedSession(session);
    if ((followed?.sessionId ?? null) !== this.sessionId()) {
      this.generation += 1;
      this.halted = false;
      this.pauseFrames();
      this.release();
      this.removeImage();
      this.state = initialSnapshot();
      this.frameError = false;
      this.startRefused = false;
      this.inputMessage = '';
    }
    this.session = followed;
    this.role = edition;
    this.pageVisible = Boolean(visible);
    if (!followed) {
      this.stopStatusTimer();
      return;
    }
    if (!this.pageVisible) {
      this.pauseFrames();
      this.release();
    }
    if (followed.status === 'approved' && followed.networkReady === true && !this.started.has(followed.sessionId)) {
      this.start();
    }
    this.scheduleStatus();
    this.scheduleFrame();
  }

  async start() {
    const session = this.session;
    if (!session || session.status !== 'approved' || session.networkReady !== true || this.startBusy || this.closed) return;
    this.startBusy = true;
    this.started.add(session.sessionId);
    this.state = { ...initialSnapshot(), state: 'starting', sessionId: session.sessionId };
    this.notify();
    const generation = this.generation;
    try {
      const reply = await this.invoke('remote_start', {});
      if (generation === this.generation) this.accept(reply);
    } catch (failure) {
      if (generation === this.generation) {
        this.frameError = true;
        this.startRefused = true;
        this.state = { ...this.state, state: 'error', message: failureText(failure) };
        this.notify();
      }
    } finally {
      this.startBusy = false;
      this.scheduleStatus();
      this.scheduleFrame();
    }
  }

  // A new remote_start for the same session, with the frames and the input message cleared.
  retry() {
    this.halted = false;
    this.frameError = false;
    this.startRefused = false;
    this.inputMessage = '';
    return this.start();
  }

  // Takes a snapshot that a page received for this view (remote_configure, remote_set_privacy).
  update(snapshot) {
    this.accept(snapshot);
  }

  accept(reply) {
    const snapshot = checkedSnapshot(reply);
    if (snapshot.sessionId != null && snapshot.sessionId !== this.sessionId()) return;
    // A refused start stops holding its error once the program reports this session live: on the
    // customer's computer the program starts the session by itself, and the page's own start can
    // lose the race against the server's confirmation.
    if (this.startRefused && snapshot.sessionId === this.sessionId() && LIVE_STATES.includes(snapshot.state)) {
      this.startRefused = false;
      this.frameError = false;
    }
    this.state = this.frameError ? { ...snapshot, state: 'error', message: this.state.message } : snapshot;
    if (this.state.state !== 'connected') this.release();
    this.notify();
    this.scheduleFrame();
  }

  scheduleStatus() {
    const id = this.sessionId();
    if (this.closed || this.halted || id === null || !this.started.has(id)) return;
    if (this.statusTimer !== null || this.statusBusy) return;
    this.statusTimer = setTimeout(() => {
      this.statusTimer = null;
      this.pollStatus();
    }, STATUS_POLL_MS);
  }

  async pollStatus() {
    this.statusBusy = true;
    const generation = this.generation;
    try {
      const reply = await this.invoke('remote_status', {});
      if (generation === this.generation) this.accept(reply);
    } catch (failure) {
      if (generation === this.generation) {
        this.state = { ...this.state, state: 'error', message: failureText(failure) };
        this.notify();
      }
    } finally {
      this.statusBusy = false;
      this.scheduleStatus();
    }
  }

  stopStatusTimer() {
    clearTimeout(this.statusTimer);
    this.statusTimer = null;
  }

  scheduleFrame() {
    if (this.closed || this.halted || this.frameTimer !== null || this.frameBusy || this.frameError) return;
    if (this.role !== 'technician' || !this.pageVisible || this.host === null) return;
    if (this.session?.networkReady !== true || this.state.state !== 'connected' || this.pageHidden()) return;
    this.frameTimer = setTimeout(() => {
      this.frameTimer = null;
      this.fetchFrame();
    }, frameDelay(this.state));
  }

  async fetchFrame() {
    if (this.halted || this.frameBusy || !this.session || !this.pageVisible || this.pageHidden()) return;
    if (this.state.state !== 'connected') return;
    this.frameBusy = true;
    const generation = this.generation;
    let url = '';
    try {
      const bytes = frameBytes(await this.invoke('remote_frame', {}));
      if (bytes.length > 0) {
        checkFrame(bytes);
        url = URL.createObjectURL(new Blob([bytes], { type: 'image/jpeg' }));
        const decoder = new Image();
        decoder.src = url;
        await decoder.decode();
        if (generation === this.generation && this.pageVisible && !this.pageHidden() && this.image) {
          this.image.src = url;
          this.image.hidden = false;
          this.hasFrame = true;
          const previous = this.url;
          this.url = url;
          url = '';
          if (previous) URL.revokeObjectURL(previous);
          this.notify();
        }
      }
    } catch (failure) {
      if (generation === this.generation) {
        this.frameError = true;
        this.state = { ...this.state, state: 'error', message: failureText(failure) };
        this.release();
        this.notify();
      }
    } finally {
      if (url) URL.revokeObjectURL(url);
      this.frameBusy = false;
      this.scheduleFrame();
    }
  }

  pauseFrames() {
    clearTimeout(this.frameTimer);
    this.frameTimer = null;
  }

  removeImage() {
    if (this.url) URL.revokeObjectURL(this.url);
    this.url = '';
    this.hasFrame = false;
    if (this.image) {
      this.image.removeAttribute('src');
      this.image.hidden = true;
    }
  }

  // Hands the viewer element (or none) to the view: its first image shows the frames and its
  // first text field takes the keyboard.
  mount(element) {
    const next = element ?? null;
    if (next === this.host) return;
    this.release();
    this.removeImage();
    if (this.host) this.setHostListeners(this.host, false);
    this.host = next;
    this.image = next?.querySelector('img') ?? null;
    this.keyboard = next?.querySelector('textarea, input') ?? null;
    if (next) {
      this.setHostListeners(next, true);
      this.scheduleFrame();
    }
  }

  // Control in the plain form (pointer presses) or the strict form (everything else).
  controlAllowed(strict) {
    const session = this.session;
    if (!session || session.status !== 'approved' || session.networkReady !== true) return false;
    if (this.role !== 'technician' || !this.pageVisible || this.pageHidden()) return false;
    if (this.state.state !== 'connected' || this.state.controlEnabled !== true) return false;
    if (!this.hasFrame || this.host === null) return false;
    if (!strict) return true;
    return this.controlling && this.host.contains(this.doc.activeElement);
  }

  framePoint(clientX, clientY) {
    if (!this.image) return null;
    const width = this.image.naturalWidth || this.state.width;
    const height = this.image.naturalHeight || this.state.height;
    return letterboxPoint(this.image.getBoundingClientRect(), width, height, clientX, clientY);
  }

  makeHostListeners() {
    const listeners = {
      pointerdown: (event) => {
        const button = pointerButton(event.button);
        if (button === null || !this.controlAllowed(false)) return;
        const point = this.framePoint(event.clientX, event.clientY);
        if (!point) return;
        this.controlling = true;
        this.keyboard?.focus({ preventScroll: true });
        try {
          this.host.setPointerCapture(event.pointerId);
        } catch {
          // A pointer that is already gone cannot be captured; the press still counts.
        }
        this.queueEvent({ kind: 'move', ...point });
        this.queueEvent({ kind: 'button', button, down: true });
        event.preventDefault();
        this.inputMessage = '';
        this.notify();
      },
      pointerup: (event) => {
        const button = pointerButton(event.button);
        if (button === null || !this.controlAllowed(true)) return;
        const point = this.framePoint(event.clientX, event.clientY);
        if (point) this.queueEvent({ kind: 'move', ...point });
        this.queueEvent({ kind: 'button', button, down: false });
        try {
          this.host.releasePointerCapture(event.pointerId);
        } catch {
          // Nothing was captured.
        }
        event.preventDefault();
      },
      pointercancel: () => this.release(),
      pointermove: (event) => {
        if (!this.controlAllowed(true)) return;
        const time = this.now();
        if (time - this.lastMove < MOVE_INTERVAL_MS) return;
        const point = this.framePoint(event.clientX, event.clientY);
        if (!point) return;
        this.lastMove = time;
        this.queueEvent({ kind: 'move', ...point });
      },
      contextmenu: (event) => {
        if (this.controlAllowed(true)) event.preventDefault();
      },
      wheel: (event) => {
        if (!this.controlAllowed(true)) return;
        const delta = wheelDelta(event.deltaY);
        if (delta === null) return;
        event.preventDefault();
        this.queueEvent({ kind: 'wheel', delta });
      },
      keydown: (event) => {
        if (!this.controlAllowed(true) || event.isComposing || !event.code) return;
        event.preventDefault();
        event.stopPropagation();
        const action = this.onClipboard ? clipboardAction(event) : null;
        if (action !== null) {
          if (!event.repeat && !this.sharingDispatch) this.onClipboard(action);
          return;
        }
        if (event.repeat || this.sharingDispatch) return;
        this.keys.add(event.code);
        this.queueEvent({ kind: 'key', code: event.code, down: true });
      },
      keyup: (event) => {
        if (!this.controlAllowed(true) || event.isComposing || !event.code) return;
        event.preventDefault();
        event.stopPropagation();
        if (this.keys.delete(event.code) && !this.sharingDispatch) {
          this.queueEvent({ kind: 'key', code: event.code, down: false });
        }
      },
      compositionend: (event) => {
        if (this.controlAllowed(true) && event.data) {
          this.queueEvent({ kind: 'text', text: composedText(event.data) });
        }
        if (this.keyboard) this.keyboard.value = '';
      },
      paste: (event) => {
        if (this.controlAllowed(true)) event.preventDefault();
      },
      focusout: (event) => {
        if (!event.relatedTarget || !this.host?.contains(event.relatedTarget)) this.release();
      },
    };
    return listeners;
  }

  setHostListeners(element, attach) {
    for (const [type, listener] of Object.entries(this.hostListeners)) {
      if (attach) element.addEventListener(type, listener, type === 'wheel' ? { passive: false } : undefined);
      else element.removeEventListener(type, listener);
    }
  }

  queueEvent(event) {
    if (this.sharingDispatch && event.kind !== 'release') return;
    if (event.kind !== 'release') this.inputEngaged = true;
    if (event.kind === 'move') {
      this.move = event;
    } else {
      if (this.move) {
        this.queue.push(this.move);
        this.move = null;
      }
      if (this.queue.length >= MAX_QUEUED_INPUT) {
        this.release();
        return;
      }
      this.queue.push(event);
    }
    this.send();
  }

  // Sends the queue one remote_input call after another, in order.
  async send() {
    if (this.inputBusy) return;
    this.inputBusy = true;
    const generation = this.generation;
    try {
      while (!this.closed && generation === this.generation) {
        let entry = this.queue.shift();
        if (entry === undefined) {
          entry = this.move;
          this.move = null;
        }
        if (!entry) break;
        if (entry.barrier) {
          entry.complete(true);
          continue;
        }
        try {
          await this.invoke('remote_input', { event: entry });
        } catch {
          this.clearQueue();
          this.move = null;
          if (entry.kind !== 'release') {
            this.inputMessage = INPUT_FAILED;
            this.notify();
          }
        }
      }
    } finally {
      this.inputBusy = false;
      if ((this.queue.length > 0 || this.move) && !this.closed) this.send();
    }
  }

  clearQueue() {
    const dropped = this.queue;
    this.queue = [];
    for (const entry of dropped) if (entry.barrier) entry.complete(false);
  }

  // Lets go of everything held: queued input is dropped and, when input was sent (or force is
  // set), one release event tells the other side to lift every key and button.
  release(force = false) {
    this.clearQueue();
    this.move = null;
    this.keys.clear();
    const id = this.sessionId();
    if (this.role === 'technician' && id !== null && this.started.has(id) && (this.inputEngaged || force)) {
      this.queueEvent({ kind: 'release' });
    }
    this.inputEngaged = false;
    this.controlling = false;
  }

  // A transfer may start: control in the plain form and the view still open.
  sharingAvailable() {
    return this.controlAllowed(false) && !this.closed;
  }

  // Runs the operation only after the other side received the release of every held key and
  // button; answers whether it ran.
  async withReleasedInput(operation) {
    if (!this.sharingAvailable() || this.sharingDispatch) return false;
    this.sharingDispatch = true;
    const generation = this.generation;
    try {
      this.keys.clear();
      this.move = null;
      const reached = new Promise((resolve) => {
        this.queue.push({ kind: 'release' }, { barrier: true, complete: resolve });
      });
      this.send();
      const released = await reached;
      if (!released || generation !== this.generation || !this.sharingAvailable()) return false;
      this.inputEngaged = false;
      await operation();
      return true;
    } finally {
      this.sharingDispatch = false;
    }
  }

  // The drop point over the shown frame for client coordinates, or null.
  dropPoint(clientX, clientY) {
    return this.sharingAvailable() ? this.framePoint(clientX, clientY) : null;
  }

  // Ends the remote side of the session (the main page's stop before an end). A failure of
  // remote_stop reaches the caller.
  async stop() {
    this.halted = true;
    this.pauseFrames();
    this.stopStatusTimer();
    this.generation += 1;
    this.release(true);
    this.removeImage();
    this.frameError = true;
    try {
      if (this.session) {
        const reply = await this.invoke('remote_stop', {});
        if (reply !== null && typeof reply === 'object') this.state = reply;
      }
    } finally {
      this.notify();
    }
  }

  dispose() {
    this.release();
    this.closed = true;
    this.generation += 1;
    this.pauseFrames();
    this.stopStatusTimer();
    this.removeImage();
    if (this.host) this.setHostListeners(this.host, false);
    this.win.removeEventListener('blur', this.onWindowBlur);
    this.doc.removeEventListener('visibilitychange', this.onVisibility);
  }
}
