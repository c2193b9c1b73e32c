// The decisions of the remote view, apart from the page: which replies and sessions count, how
// fast frames are asked for, which frame bytes are accepted, where a point falls on the
// letter-boxed frame, and how wheel, keys and composed text become input events.

export const UNCONFIRMED_REMOTE = 'O aplicativo não confirmou o acesso remoto.';
export const REMOTE_INTERRUPTED = 'O acesso remoto foi interrompido.';
export const FRAME_NOT_BINARY = 'A imagem recebida não é binária.';
export const FRAME_NOT_CONFIRMED = 'A imagem recebida não foi confirmada.';
export const INPUT_FAILED = 'Não foi possível enviar o controle. Clique na tela para tentar novamente.';

export const REMOTE_STATES = Object.freeze(['idle', 'starting', 'waiting', 'connected', 'stopped', 'error']);
export const MAX_FRAME_BYTES = 2 * 1024 * 1024;
export const MAX_QUEUED_INPUT = 64;
export const MAX_TEXT_CODE_POINTS = 64;
// Pointer moves are sent at most 60 times a second.
export const MOVE_INTERVAL_MS = 1000 / 60;
export const STATUS_POLL_MS = 1000;

export function initialSnapshot() {
  return {
    state: 'idle',
    role: '',
    sessionId: null,
    width: 0,
    height: 0,
    fps: 0,
    quality: 0,
    frames: 0,
    bytes: 0,
    message: null,
    controlEnabled: false,
  };
}

// The session the view follows: a remote session with an id that has not ended; else null.
export function followedSession(session) {
  if (session === null || typeof session !== 'object') return null;
  if (session.mode !== 'remote' || !session.sessionId) return null;
  if (session.status === 'closed' || session.status === 'rejected') return null;
  return session;
}

// A reply of remote_start, remote_status or remote_configure that the view may take; throws the
// refusal otherwise.
export function checkedSnapshot(reply) {
  if (reply === null || typeof reply !== 'object' || !REMOTE_STATES.includes(reply.state)) {
    throw new Error(UNCONFIRMED_REMOTE);
  }
  return reply;
}

function positive(value) {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : null;
}

// Milliseconds between frame requests: the stream's target rate, else the applied settings' rate,
// else the measured rate, else 10 per second; kept between 5 and 30 frames a second.
export function frameDelay(snapshot) {
  const fps =
    positive(snapshot?.targetFps) ?? positive(snapshot?.effectiveSettings?.fps) ?? positive(snapshot?.fps) ?? 10;
  return 1000 / Math.min(30, Math.max(5, fps));
}

// The bytes of a remote_frame reply: a byte buffer, a byte array or an array of byte numbers.
export function frameBytes(reply) {
  if (reply instanceof ArrayBuffer) return new Uint8Array(reply);
  if (ArrayBuffer.isView(reply)) return new Uint8Array(reply.buffer, reply.byteOffset, reply.byteLength);
  if (Array.isArray(reply) && reply.every((value) => Number.isInteger(value) && value >= 0 && value <= 255)) {
    return Uint8Array.from(reply);
  }
  throw new Error(FRAME_NOT_BINARY);
}

// A frame is shown only when it is small enough and starts as a JPEG does.
export function checkFrame(bytes) {
  if (bytes.length > MAX_FRAME_BYTES || bytes[0] !== 0xff || bytes[1] !== 0xd8) {
    throw new Error(FRAME_NOT_CONFIRMED);
  }
}

// Where a client point falls on a frame drawn whole and centred in the box (letter-boxed):
// {x, y} from 0 to 1 with the edges included, or null outside the frame or without a size.
export function letterboxPoint(box, frameWidth, frameHeight, clientX, clientY) {
  if (!box || !(box.width > 0) || !(box.height > 0) || !(frameWidth > 0) || !(frameHeight > 0)) return null;
  const scale = Math.min(box.width / frameWidth, box.height / frameHeight);
  const drawnWidth = frameWidth * scale;
  const drawnHeight = frameHeight * scale;
  const left = box.left + (box.width - drawnWidth) / 2;
  const top = box.top + (box.height - drawnHeight) / 2;
  const x = (clientX - left) / drawnWidth;
  const y = (clientY - top) / drawnHeight;
  if (!(x >= 0 && x <= 1 && y >= 0 && y <= 1)) return null;
  return { x, y };
}

// The wheel step sent for a vertical scroll: ±120 to ±480, positive scrolling up; null for none.
export function wheelDelta(deltaY) {
  if (!Number.isFinite(deltaY) || deltaY === 0) return null;
  const magnitude = Math.min(480, Math.max(120, Math.round(Math.abs(deltaY) / 100) * 120));
  return -Math.sign(deltaY) * magnitude;
}

const POINTER_BUTTONS = ['left', 'middle', 'right'];

// The button name of a pointer button number, or null for buttons beyond the third.
export function pointerButton(button) {
  return Number.isInteger(button) && button >= 0 && button <= 2 ? POINTER_BUTTONS[button] : null;
}

const CLIPBOARD_KEYS = { KeyC: 'copy', KeyX: 'cut', KeyV: 'paste' };

// Ctrl+C, Ctrl+X and Ctrl+V (without Alt, Meta or Shift) are transfers, not keys.
export function clipboardAction(key) {
  if (!key.ctrlKey || key.altKey || key.metaKey || key.shiftKey) return null;
  return CLIPBOARD_KEYS[key.code] ?? null;
}

// The first code points of composed text, as a text input event carries them.
export function composedText(text) {
  return Array.from(text).slice(0, MAX_TEXT_CODE_POINTS).join('');
}
