// The calls to the program through the web-view host's bridge (window.__KIVO_HOST__).
// Without the bridge (the page opened in an ordinary browser) the page runs as a preview and
// every command fails with the preview sentence.

export const PREVIEW_SENTENCE = 'Prévia da interface. Abra o aplicativo Vimbo no Windows para conectar.';

function hostBridge() {
  return globalThis.window?.__KIVO_HOST__ ?? null;
}

// The page runs inside the program's window.
export function isDesktop() {
  return hostBridge() !== null;
}

// Calls a program command with one object of named arguments; resolves with its reply and
// rejects with the program's sentence.
export async function invoke(command, args = {}) {
  const host = hostBridge();
  if (host === null) throw new Error(PREVIEW_SENTENCE);
  return host.invoke(command, args);
}

// Subscribes to a program event; resolves with the function that ends the subscription.
export async function listen(event, callback) {
  const host = hostBridge();
  if (host === null) throw new Error(PREVIEW_SENTENCE);
  return host.listen(event, callback);
}

// The host's handle of the page's own window, or null in preview.
export function currentWindow() {
  return hostBridge()?.window ?? null;
}

// The text of a failure as a page shows it: the message of an error object, else the value itself.
export function failureText(failure) {
  if (failure instanceof Error) return failure.message;
  if (failure !== null && typeof failure === 'object' && typeof failure.message === 'string') return failure.message;
  return String(failure);
}

// Tells the program, once the document is parsed, that the page has loaded. A failure is ignored:
// the program's start-up watchdog covers a page that never reports.
export function reportFrontendReady(documentRef = document) {
  if (!isDesktop()) return;
  const report = () => {
    invoke('frontend_ready', {}).catch(() => {});
  };
  if (documentRef.readyState === 'loading') {
    documentRef.addEventListener('DOMContentLoaded', report, { once: true });
  } else {
    report();
  }
}

// Settles with the promise's outcome, or rejects with `timeoutFailure` once `ms` passed first. The
// promise itself is not cancelled; the timer is cleared whichever way the race ends.
export function raceDeadline(promise, ms, timeoutFailure) {
  let timer = null;
  const deadline = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(timeoutFailure), ms);
  });
  return Promise.race([promise, deadline]).finally(() => clearTimeout(timer));
}
