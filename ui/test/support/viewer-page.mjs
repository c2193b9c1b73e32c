// Helpers for the remote viewer page's tests: the program's usual answers for a connected remote
// attendance, and the page opened under the page clock at the viewer window's size.
import { START, advance, sessionStatus } from './main-page.mjs';
import { reply } from './mock-host.mjs';

export const VIEWER_WINDOW = { width: 1180, height: 760 };

// The approved remote session the viewer belongs to.
export function remoteSession(overrides = {}) {
  return sessionStatus({
    mode: 'remote',
    status: 'approved',
    sessionId: 'remota-1',
    peerLabel: 'Notebook da Maria',
    vpnStatus: 'connected',
    networkReady: true,
    ...overrides,
  });
}

export function viewerContext(overrides = {}) {
  return { role: 'technician', session: remoteSession(), fullscreen: false, ...overrides };
}

// A RemoteSnapshot of the technician's side while the stream runs.
export function remoteSnapshot(overrides = {}) {
  return {
    state: 'connected',
    role: 'technician',
    sessionId: 'remota-1',
    width: 1280,
    height: 720,
    fps: 14.6,
    quality: 65,
    frames: 420,
    bytes: 9_800_000,
    message: null,
    controlEnabled: true,
    settings: { mode: 'auto', width: 1920, height: 1080, fps: 30, bitrateKbps: 6000, quality: 75 },
    effectiveSettings: { mode: 'auto', width: 1280, height: 720, fps: 15, bitrateKbps: 4000, quality: 65 },
    configurationPending: false,
    targetFps: 15,
    rttMs: 48,
    encodeMs: 9.4,
    bitrateKbps: 3850,
    privacyEnabled: false,
    privacyPending: false,
    privacyError: null,
    ...overrides,
  };
}

// Opens the viewer under the page clock. The context, the start and input answer at once; status
// and frame calls are held until the test settles them.
export async function openViewer(session, { replies = {}, viewport = VIEWER_WINDOW, storage = null } = {}) {
  const opened = await session.open('/remote', {
    label: 'remote-viewer',
    clock: START,
    viewport,
    storage,
    replies: {
      get_remote_context: reply.resolve(viewerContext()),
      remote_start: reply.resolve(remoteSnapshot()),
      remote_status: reply.hold(),
      remote_frame: reply.hold(),
      remote_input: reply.resolve(null),
      ...replies,
    },
  });
  await opened.page.waitForSelector('#remote-viewer');
  return opened;
}

// A JPEG of the customer's desktop, drawn in the page: a wallpaper, a taskbar and one window.
export async function desktopJpeg(page, width = 1280, height = 720) {
  const base64 = await page.evaluate(
    ([w, h]) => {
      const canvas = document.createElement('canvas');
      canvas.width = w;
      canvas.height = h;
      const context = canvas.getContext('2d');
      const wallpaper = context.createLinearGradient(0, 0, w, h);
      wallpaper.addColorStop(0, '#1d4e89');
      wallpaper.addColorStop(1, '#3aa0c8');
      context.fillStyle = wallpaper;
      context.fillRect(0, 0, w, h);
      context.fillStyle = '#f3f3f3';
      context.fillRect(w * 0.18, h * 0.14, w * 0.5, h * 0.56);
      context.fillStyle = '#dfe3ea';
      context.fillRect(w * 0.18, h * 0.14, w * 0.5, h * 0.05);
      context.fillStyle = '#202631';
      context.fillRect(0, h - h * 0.06, w, h * 0.06);
      return canvas.toDataURL('image/jpeg', 0.85).split(',')[1];
    },
    [width, height],
  );
  return Buffer.from(base64, 'base64');
}

// Lets the view start and puts one frame on show; later frame calls answer "no new frame".
export async function showFrame({ page, host }) {
  await host.waitForCall('remote_start');
  await advance(page, 70);
  await host.waitForCall('remote_frame');
  await host.settleBytes('remote_frame', await desktopJpeg(page));
  await host.setReply('remote_frame', reply.bytes(Buffer.alloc(0)));
  await page.waitForSelector('#remote-viewer img:not([hidden])');
}

// What the page shows, element by element.
export function shown(page) {
  return page.evaluate(() => {
    const byId = (id) => document.getElementById(id);
    const text = (id) => byId(id).textContent;
    return {
      peer: text('remote-peer'),
      connection: text('remote-connection'),
      live: byId('remote-connection').classList.contains('live'),
      latency: text('remote-latency-value'),
      level: byId('remote-latency').dataset.level,
      error: byId('remote-error-panel').hidden ? null : text('remote-error'),
      retry: !byId('remote-retry').hidden,
      placeholder: byId('remote-placeholder').hidden ? null : text('remote-placeholder-text'),
      hint: text('remote-control-hint'),
      configStatus: text('stream-config-status'),
      streamDisabled: ['stream-auto', 'stream-resolution', 'stream-fps', 'stream-bandwidth'].map((id) => byId(id).disabled),
      auto: byId('stream-auto').getAttribute('aria-pressed'),
      privacy: text('stream-privacy-text'),
      privacyPressed: byId('stream-privacy').getAttribute('aria-pressed'),
      privacyDisabled: byId('stream-privacy').disabled,
      privacyTitle: byId('stream-privacy').title,
      metrics: text('remote-metrics'),
      report: text('remote-report-text'),
      reportStatus: text('remote-report-status'),
      fullscreen: byId('remote-fullscreen').getAttribute('aria-pressed'),
      closeDisabled: byId('remote-close').disabled,
    };
  });
}

export { START, advance };
