// The viewer transfers' decisions as plain data: what a program reply means, when the status poll
// runs again, where a drag position falls, and what the copy and paste buttons, the transfer strip
// and the drop overlay show. No document, no program: transfer-panel.js and transfer-hooks.js
// apply it.

export const RELEASE_FAILED = 'Clique na tela conectada e tente novamente.';
export const UNCONFIRMED = 'A transferência não foi confirmada.';
export const DROP_FAILED = 'Não foi possível arrastar. Copie os arquivos no Explorer e use Colar na janela remota.';

export const STATES = Object.freeze(['idle', 'working', 'done', 'error', 'cancelled']);

const MB = 1_048_576;
const KB = 1024;
const POLL_BASE_MS = 500;
const POLL_MAX_MS = 5000;

// The command each start calls, with its arguments.
export function startCommand(operation, point) {
  switch (operation) {
    case 'files':
      return { command: 'remote_files_drop', args: { x: point.x, y: point.y } };
    case 'paste':
      return { command: 'remote_clipboard_paste', args: {} };
    case 'copy':
    case 'cut':
      return { command: 'remote_clipboard_copy', args: { cut: operation === 'cut' } };
    default:
      return null;
  }
}

export function initialStatus() {
  return { state: 'idle', operation: null, files: 0, totalBytes: 0, transferredBytes: 0, message: null };
}

// The state shown while a start runs: a cut is a copy as far as the strip goes.
export function startingStatus(operation) {
  return { ...initialStatus(), state: 'working', operation: operation === 'cut' ? 'copy' : operation };
}

export function failedStatus(message) {
  return { ...initialStatus(), state: 'error', message };
}

// A SharingStatus reply as the panel keeps it, or null when it cannot be accepted (missing, or a
// state that is not one of the five words).
export function acceptedStatus(reply) {
  if (reply === null || typeof reply !== 'object' || Array.isArray(reply) || !STATES.includes(reply.state)) return null;
  return {
    state: reply.state,
    operation: typeof reply.operation === 'string' ? reply.operation : null,
    files: Number.isFinite(reply.files) ? reply.files : 0,
    totalBytes: Number.isFinite(reply.totalBytes) ? reply.totalBytes : 0,
    transferredBytes: Number.isFinite(reply.transferredBytes) ? reply.transferredBytes : 0,
    message: typeof reply.message === 'string' ? reply.message : null,
  };
}

// The delay before the next status poll after a number of failures in a row.
export function pollDelay(failures) {
  return Math.min(POLL_MAX_MS, POLL_BASE_MS * 2 ** Math.max(0, failures));
}

// An amount of bytes as the strip shows it.
export function amountText(bytes) {
  if (bytes >= MB) return `${(bytes / MB).toFixed(1)} MB`;
  if (bytes >= KB) return `${(bytes / KB).toFixed(1)} KB`;
  return `${Math.max(0, Math.floor(Number.isFinite(bytes) ? bytes : 0))} B`;
}

export function sizeText(status) {
  if (status.totalBytes > 0) return `${amountText(status.transferredBytes)} / ${amountText(status.totalBytes)}`;
  if (status.files > 0) return `${status.files} ${status.files === 1 ? 'arquivo' : 'arquivos'}`;
  return '';
}

// The bar: hidden, or a value from 0 to 100, or null for an indeterminate bar.
export function progressView(status, busy) {
  if (!busy && status.state !== 'done') return { hidden: true, value: null };
  if (status.state === 'done') return { hidden: false, value: 100 };
  if (status.totalBytes > 0 && Number.isFinite(status.transferredBytes)) {
    return { hidden: false, value: Math.min(99, Math.max(0, (status.transferredBytes / status.totalBytes) * 100)) };
  }
  return { hidden: false, value: null };
}

function labelText(status, cancelling) {
  switch (status.state) {
    case 'working': {
      if (cancelling) return 'Cancelando…';
      if (status.message) return status.message;
      const byOperation = { copy: 'Copiando do Cliente…', paste: 'Colando no Cliente…', files: 'Enviando arquivos…' };
      return byOperation[status.operation] ?? 'Enviando arquivos…';
    }
    case 'done':
      return status.message || 'Transferência concluída';
    case 'cancelled':
      return 'Transferência cancelada';
    default:
      return status.message || 'Não foi possível transferir.';
  }
}

// What the tools, the strip and the overlay show. panel: {state, dispatching, cancelling};
// sharing: whether RemoteView allows a transfer now.
export function transferView(panel, sharing) {
  const status = panel.state;
  const busy = panel.dispatching || status.state === 'working';
  return {
    toolsDisabled: !sharing || busy,
    strip: {
      hidden: status.state === 'idle',
      state: status.state,
      busy,
      label: labelText(status, panel.cancelling),
      progress: progressView(status, busy),
      size: sizeText(status),
    },
    cancel: {
      hidden: !busy,
      disabled: panel.dispatching || panel.cancelling,
      text: panel.cancelling ? 'Cancelando…' : 'Cancelar',
    },
    overlayForcedHidden: !sharing || busy,
  };
}

// A position of the host in physical pixels of the client area, in CSS pixels; null when the
// position is missing or not two finite numbers.
export function cssPosition(position, devicePixelRatio) {
  if (position === null || typeof position !== 'object') return null;
  const { x, y } = position;
  if (!Number.isFinite(x) || !Number.isFinite(y)) return null;
  const ratio = Number.isFinite(devicePixelRatio) && devicePixelRatio > 0 ? devicePixelRatio : 1;
  return { x: x / ratio, y: y / ratio };
}

export const DRAG_TYPES = Object.freeze(['enter', 'over', 'drop', 'leave']);

// What one drag event does: whether the overlay shows and whether a drop of files starts.
// point: RemoteView's drop point for the event's position, or null.
export function dragOutcome(type, point, busy) {
  const ends = type === 'leave' || type === 'drop';
  return {
    overlayShown: !ends && point !== null && !busy,
    startFiles: type === 'drop' && point !== null && !busy,
  };
}
