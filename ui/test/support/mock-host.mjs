// A stand-in for the program's host bridge, installed into a page before its scripts run.
// It records every command and window call; a command's reply can be set to resolve, reject or
// be held until the test settles it; the test can emit program events to the page's listeners.

// Runs inside the page (page.addInitScript): it must not use anything from this module's scope.
function installMockHost({ label, replies: initialReplies }) {
  const calls = [];
  const windowCalls = [];
  const replies = new Map(Object.entries(initialReplies));
  const held = [];
  const listeners = new Map();
  const copy = (value) => (value === undefined ? null : structuredClone(value));
  // A byte reply arrives as an ArrayBuffer, as from the host.
  const answer = (outcome) => {
    if (outcome.kind !== 'bytes') return copy(outcome.value);
    const binary = atob(outcome.base64);
    return Uint8Array.from(binary, (character) => character.charCodeAt(0)).buffer;
  };

  window.__kivoMock = {
    calls,
    windowCalls,
    setReply(command, reply) {
      replies.set(command, reply);
    },
    heldCount(command) {
      return held.filter((call) => call.command === command).length;
    },
    // Settles the oldest held call of the command; false when none is held.
    settle(command, outcome) {
      const index = held.findIndex((call) => call.command === command);
      if (index < 0) return false;
      const [call] = held.splice(index, 1);
      if (outcome.kind === 'reject') call.reject(outcome.sentence);
      else call.resolve(answer(outcome));
      return true;
    },
    // Calls the page's listeners of the event as the host does, with { event, payload }; a
    // listener that throws is reported on the console. Answers how many listeners there were.
    emit(event, payload) {
      const callbacks = [...(listeners.get(event) ?? [])];
      for (const callback of callbacks) {
        try {
          callback({ event, payload: copy(payload) });
        } catch (error) {
          console.error(error);
        }
      }
      return callbacks.length;
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
  };

  const windowOperation = (name) => () => {
    windowCalls.push(name);
    return Promise.resolve(undefined);
  };

  window.__KIVO_HOST__ = Object.freeze({
    invoke(command, args) {
      calls.push({ command: String(command), args: args === undefined ? {} : copy(args) });
      const reply = replies.get(command) ?? { kind: 'resolve', value: null };
      if (reply.kind === 'hold') {
        return new Promise((resolve, reject) => held.push({ command, resolve, reject }));
      }
      if (reply.kind === 'reject') return Promise.reject(reply.sentence);
      return Promise.resolve(answer(reply));
    },
    listen(event, callback) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(callback);
      return Promise.resolve(() => {
        listeners.get(event)?.delete(callback);
      });
    },
    window: Object.freeze({
      label,
      minimize: windowOperation('minimize'),
      close: windowOperation('close'),
      startDragging: windowOperation('startDragging'),
    }),
  });
}

// How the mock answers a command: set before the page loads (open's replies) or later.
export const reply = {
  resolve: (value = null) => ({ kind: 'resolve', value }),
  reject: (sentence) => ({ kind: 'reject', sentence }),
  hold: () => ({ kind: 'hold' }),
  // Bytes (a Buffer or Uint8Array), delivered to the page as an ArrayBuffer.
  bytes: (data) => ({ kind: 'bytes', base64: Buffer.from(data).toString('base64') }),
};

// The test's handle on the mock inside one page.
export class MockHost {
  constructor(page) {
    this.page = page;
  }

  // Installs the mock into every document the page loads; replies maps command names to the
  // answers (see reply) each document starts with. Unlisted commands resolve with null.
  static async install(page, { label = 'main', replies = {} } = {}) {
    await page.addInitScript(installMockHost, { label, replies });
    return new MockHost(page);
  }

  calls(command) {
    return this.page.evaluate(
      (name) => window.__kivoMock.calls.filter((call) => name === undefined || call.command === name),
      command,
    );
  }

  windowCalls() {
    return this.page.evaluate(() => [...window.__kivoMock.windowCalls]);
  }

  // Waits until the page has called the command (`count` times); resolves with the arguments of
  // that call.
  async waitForCall(command, count = 1) {
    await this.page.waitForFunction(
      ([name, wanted]) => window.__kivoMock.calls.filter((call) => call.command === name).length >= wanted,
      [command, count],
    );
    const calls = await this.calls(command);
    return calls[count - 1].args;
  }

  async callCount(command) {
    return (await this.calls(command)).length;
  }

  // The command names in the order the page called them.
  async commandNames() {
    return (await this.calls()).map((call) => call.command);
  }

  // Sets how the current document's mock answers the command's later calls.
  setReply(command, answer) {
    return this.page.evaluate(([name, value]) => window.__kivoMock.setReply(name, value), [command, answer]);
  }

  heldCount(command) {
    return this.page.evaluate((name) => window.__kivoMock.heldCount(name), command);
  }

  settleBytes(command, data) {
    return this.page.evaluate(([name, outcome]) => window.__kivoMock.settle(name, outcome), [command, reply.bytes(data)]);
  }

  settleResolve(command, value) {
    return this.page.evaluate(([name, outcome]) => window.__kivoMock.settle(name, outcome), [command, { kind: 'resolve', value }]);
  }

  settleReject(command, sentence) {
    return this.page.evaluate(([name, outcome]) => window.__kivoMock.settle(name, outcome), [command, { kind: 'reject', sentence }]);
  }

  emit(event, payload) {
    return this.page.evaluate(([name, data]) => window.__kivoMock.emit(name, data), [event, payload]);
  }

  listenerCount(event) {
    return this.page.evaluate((name) => window.__kivoMock.listenerCount(name), event);
  }
}
