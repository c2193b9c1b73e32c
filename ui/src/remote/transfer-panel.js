// TransferPanel: the viewer's side of the transfers between the technician's and the customer's
// computers. It starts one transfer at a time behind RemoteView's release of every held key and
// button, polls its state while it works (backing off while the poll fails), and cancels it.
// Replies count only while the generation has not moved since their call, so a session change or
// the page going away drops every older reply.
import { failureText } from '../shared/host-bridge.js';
import {
  RELEASE_FAILED,
  UNCONFIRMED,
  acceptedStatus,
  failedStatus,
  initialStatus,
  pollDelay,
  startCommand,
  startingStatus,
} from './transfer-rules.js';

export class TransferPanel {
  // invoke(command, args) -> Promise; withReleasedInput(operation) -> Promise<boolean> (RemoteView's);
  // render(): after every change of the panel.
  constructor({ invoke, withReleasedInput, render = () => {} }) {
    this.invoke = invoke;
    this.withReleasedInput = withReleasedInput;
    this.render = render;
    this.state = initialStatus();
    this.dispatching = false;
    this.cancelling = false;
    this.sessionId = null;
    this.generation = 0;
    this.disposed = false;
    this.timer = null;
    this.polling = false;
    this.pollFailures = 0;
  }

  get busy() {
    return this.dispatching || this.state.state === 'working';
  }

  // The approved remote session's id, or null; another one resets the panel.
  sync(sessionId) {
    const id = sessionId || null;
    if (id === this.sessionId) return;
    this.sessionId = id;
    this.generation += 1;
    this.stopTimer();
    this.state = initialStatus();
    this.dispatching = false;
    this.cancelling = false;
    this.polling = false;
    this.pollFailures = 0;
    this.render();
  }

  // operation: "copy", "cut", "paste" or "files" (with the drop point {x, y}, 0 to 1).
  async start(operation, point = null) {
    const call = startCommand(operation, point);
    if (call === null || this.disposed || this.sessionId === null || this.busy) return;
    const generation = this.generation;
    const current = () => generation === this.generation && !this.disposed;
    this.dispatching = true;
    this.state = startingStatus(operation);
    this.render();
    let released = false;
    try {
      released = await this.withReleasedInput(async () => {
        if (!current()) return;
        try {
          this.accept(await this.invoke(call.command, call.args), generation);
        } catch (failure) {
          if (current()) this.state = failedStatus(failureText(failure));
        }
      });
    } catch {
      released = false;
    }
    if (!current()) return;
    if (!released) this.state = failedStatus(RELEASE_FAILED);
    this.dispatching = false;
    this.render();
    this.schedulePoll();
  }

  // The strip's cancel button.
  async cancel() {
    if (this.disposed || this.cancelling || this.dispatching || this.state.state !== 'working') return;
    const generation = this.generation;
    this.cancelling = true;
    this.render();
    try {
      const reply = await this.invoke('remote_sharing_cancel', {});
      if (reply !== null && reply !== undefined) this.accept(reply, generation);
    } catch (failure) {
      if (generation === this.generation) this.state = { ...this.state, message: failureText(failure) };
    }
    if (generation !== this.generation) return;
    this.cancelling = false;
    this.render();
    this.schedulePoll();
  }

  dispose() {
    this.disposed = true;
    this.generation += 1;
    this.stopTimer();
  }

  // A reply of the generation becomes the state; an unusable one is an error.
  accept(reply, generation) {
    if (generation !== this.generation || this.disposed) return;
    this.state = acceptedStatus(reply) ?? failedStatus(UNCONFIRMED);
  }

  schedulePoll() {
    if (this.disposed || this.timer !== null || this.polling || this.state.state !== 'working' || this.sessionId === null) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.poll();
    }, pollDelay(this.pollFailures));
  }

  async poll() {
    const generation = this.generation;
    this.polling = true;
    try {
      const reply = await this.invoke('remote_sharing_status', {});
      if (generation === this.generation) {
        this.accept(reply, generation);
        this.pollFailures = 0;
      }
    } catch (failure) {
      if (generation === this.generation) {
        this.pollFailures += 1;
        this.state = { ...this.state, message: failureText(failure) };
      }
    }
    if (generation !== this.generation) return;
    this.polling = false;
    this.render();
    this.schedulePoll();
  }

  stopTimer() {
    clearTimeout(this.timer);
    this.timer = null;
  }
}
