// The remote viewer's decisions as plain data: the stream choices and the settings a change sends,
// what a context reply means, the colour theme, and what every control of the page shows for the
// remote view's state and the page's own values. No document, no program: viewer-page.js applies it.
import { chooseTheme } from '../main/shell-rules.js';
import { isReportReference } from '../main/updates.js';
import { REMOTE_INTERRUPTED } from '../shared/remote-view-rules.js';

export { isReportReference, REMOTE_INTERRUPTED };

export const PEER_FALLBACK = 'Controle remoto';
export const CONTEXT_FAILED = 'Não foi possível confirmar este atendimento.';
export const READY_FAILED = 'Não foi possível preparar os controles da janela.';
export const STREAM_FAILED = 'Não foi possível ajustar a transmissão. Tente novamente.';
export const PRIVACY_FAILED = 'Não foi possível confirmar a tela escura.';
export const FULLSCREEN_FAILED = 'Não foi possível alterar a tela cheia.';
export const MINIMIZE_FAILED = 'Não foi possível minimizar.';
export const CLOSE_FAILED = 'Não foi possível encerrar. Tente novamente.';
export const CONTEXT_POLL_MS = 1000;

export const SETTING_FIELDS = Object.freeze(['mode', 'width', 'height', 'fps', 'bitrateKbps', 'quality']);

// Used while the program has reported no settings.
export const DEFAULT_SETTINGS = Object.freeze({ mode: 'auto', width: 1920, height: 1080, fps: 30, bitrateKbps: 6000, quality: 75 });

// The stream choices of the toolbar: the value each option carries and the text it shows.
export const RESOLUTIONS = Object.freeze([
  { value: 1920, text: '1080p', height: 1080 },
  { value: 1600, text: '900p', height: 900 },
  { value: 1280, text: '720p', height: 720 },
  { value: 960, text: '540p', height: 540 },
]);
export const FRAME_RATES = Object.freeze([5, 10, 15, 20, 30].map((value) => ({ value, text: String(value) })));
export const BANDWIDTHS = Object.freeze(
  [6000, 20000, 50000, 100000].map((value) => ({ value, text: `${value / 1000} Mbps` })),
);

// The viewer follows the stored choice when it is "dark" or "light", else the system; a storage
// that cannot be read gives the dark theme, the stage's own colours.
export function viewerTheme({ readable, stored, prefersDark }) {
  if (!readable) return 'dark';
  return chooseTheme(stored, prefersDark);
}

function isRecord(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// What a get_remote_context reply says, or null when it counts as a failure (no reply, or one
// that is not for the technician edition).
export function readContext(reply) {
  if (!isRecord(reply) || reply.role !== 'technician') return null;
  const session = isRecord(reply.session) ? reply.session : null;
  const peerLabel = typeof session?.peerLabel === 'string' ? session.peerLabel : '';
  const transferable = session?.mode === 'remote' && session.status === 'approved' && session.networkReady === true;
  return {
    session,
    peerName: peerLabel || PEER_FALLBACK,
    fullscreen: typeof reply.fullscreen === 'boolean' ? reply.fullscreen : null,
    transferSessionId: transferable && session.sessionId ? session.sessionId : null,
    ended: session === null || session.status === 'closed' || session.status === 'rejected',
  };
}

// The settings the stream runs with as the page knows them: the program's, else the defaults.
export function currentSettings(snapshot) {
  return isRecord(snapshot?.settings) ? snapshot.settings : DEFAULT_SETTINGS;
}

// The whole settings a change sends: the current ones with the change laid over them. A change is
// {kind: "auto"} (flips the mode), or {kind: "resolution" | "fps" | "bandwidth", value}; a value
// that is not one of the offered choices gives null.
export function changedSettings(current, change) {
  const settings = Object.fromEntries(SETTING_FIELDS.map((field) => [field, current[field]]));
  const value = Number(change.value);
  switch (change.kind) {
    case 'auto':
      settings.mode = current.mode === 'manual' ? 'auto' : 'manual';
      return settings;
    case 'resolution': {
      const choice = RESOLUTIONS.find((item) => item.value === value);
      return choice ? { ...settings, mode: 'manual', width: choice.value, height: choice.height } : null;
    }
    case 'fps':
      return FRAME_RATES.some((item) => item.value === value) ? { ...settings, mode: 'manual', fps: value } : null;
    case 'bandwidth':
      return BANDWIDTHS.some((item) => item.value === value) ? { ...settings, mode: 'manual', bitrateKbps: value } : null;
    default:
      return null;
  }
}

function text(value) {
  return typeof value === 'string' ? value : '';
}

function finite(value) {
  return typeof value === 'number' && Number.isFinite(value);
}

function errorText(snapshot, inputMessage, page) {
  if (snapshot.state === 'error') return text(snapshot.message) || REMOTE_INTERRUPTED;
  return [inputMessage, page.message, snapshot.privacyError, page.contextError].map(text).find((item) => item !== '') ?? '';
}

function connectionView(snapshot, hasFrame, ended) {
  const connected = snapshot.state === 'connected';
  if (ended) return { text: 'Atendimento encerrado', live: false };
  if (connected && hasFrame) return { text: 'Ao vivo', live: true };
  if (connected) return { text: 'Aguardando imagem…', live: false };
  const byState = { starting: 'Preparando…', error: 'Conexão interrompida', stopped: 'Acesso encerrado' };
  return { text: byState[snapshot.state] ?? 'Aguardando Cliente…', live: false };
}

function configStatus(snapshot, settings, applying) {
  if (applying) return 'Ajustando…';
  if (snapshot.configurationPending === true) return 'Aguardando Cliente…';
  const effective = snapshot.effectiveSettings;
  if (!isRecord(effective)) return 'Aguardando confirmação';
  const auto = settings.mode === 'auto' ? ' · Auto' : '';
  return `${effective.width}×${effective.height} · ${effective.fps} FPS${auto}`;
}

function latencyView(snapshot, connected) {
  const rtt = snapshot.rttMs;
  if (!connected || !finite(rtt) || rtt <= 0) return { text: '— ms', level: 'unknown' };
  // The level follows the value on show, so "500 ms" never reads as high.
  const value = Math.round(rtt);
  const level = value > 500 ? 'high' : value > 200 ? 'medium' : 'good';
  return { text: `${value} ms`, level };
}

function metricsText(snapshot, connected) {
  const parts = [];
  if (connected) parts.push(`${finite(snapshot.fps) ? Math.round(snapshot.fps) : 0} FPS`);
  if (finite(snapshot.bitrateKbps)) parts.push(`${(snapshot.bitrateKbps / 1000).toFixed(1)} Mbps`);
  if (finite(snapshot.encodeMs)) parts.push(`${Math.round(snapshot.encodeMs)} ms codificação`);
  return parts.join(' · ');
}

function reportView(reportState, reportReference) {
  const loading = reportState === 'loading';
  const labels = { loading: 'Enviando…', error: 'Tentar envio' };
  const statuses = { sent: `Relatório: ${reportReference}`, error: 'Falha no envio. Tente novamente.' };
  return { disabled: loading, busy: loading, text: labels[reportState] ?? 'Enviar relatório', status: statuses[reportState] ?? '' };
}

// What every control shows. remote: RemoteView's {state, hasFrame, inputMessage}; page: the
// ViewerPageState.
export function viewerView(remote, page) {
  const snapshot = remote.state ?? {};
  const connected = snapshot.state === 'connected';
  const settings = currentSettings(snapshot);
  const error = errorText(snapshot, text(remote.inputMessage), page);
  const streamLocked = page.applying || snapshot.configurationPending === true || !connected;
  const privacyWaiting = page.privacyBusy || snapshot.privacyPending === true;
  const privacyOn = snapshot.privacyEnabled === true;
  return {
    peer: page.peerName,
    connection: connectionView(snapshot, remote.hasFrame, page.ended),
    latency: latencyView(snapshot, connected),
    fullscreenPressed: page.fullscreen,
    closeDisabled: page.closing,
    error: { text: error, hidden: error === '', retryHidden: !['error', 'stopped'].includes(snapshot.state) },
    placeholder: {
      hidden: remote.hasFrame,
      text: error === '' ? 'Aguardando a tela do Cliente' : 'A imagem está indisponível.',
    },
    hint: text(remote.inputMessage) ? 'Clique na tela para tentar controlar novamente.' : 'Clique na tela para usar mouse e teclado.',
    stream: {
      autoPressed: settings.mode === 'auto',
      disabled: streamLocked,
      // While a change is being applied the selects keep what the technician chose.
      keepChoices: page.applying,
      values: { resolution: String(settings.width), fps: String(settings.fps), bandwidth: String(settings.bitrateKbps) },
      status: configStatus(snapshot, settings, page.applying),
    },
    privacy: {
      pressed: privacyOn,
      disabled: privacyWaiting || !connected,
      text: privacyWaiting ? 'Aguardando Cliente…' : privacyOn ? 'Tela escura ativa' : 'Tela escura',
      title: text(snapshot.privacyError) || 'Escurecer a tela física do Cliente',
    },
    metrics: metricsText(snapshot, connected),
    report: reportView(page.reportState, page.reportReference),
  };
}
