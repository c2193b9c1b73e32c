// Helpers for the main page's tests: the program's usual answers, session records, and the page
// opened under the page clock at the window size of the edition.
import { reply } from './mock-host.mjs';

export const START = new Date('2025-03-01T12:00:00Z');
export const START_SECONDS = START.getTime() / 1000;
export const WINDOW = { width: 1100, height: 760 };
export const SIGN_IN_WINDOW = { width: 440, height: 640 };

// The commands a technician may call before signing in.
export const OPEN_COMMANDS = [
  'frontend_ready',
  'get_environment',
  'open_site',
  'set_login_mode',
  'auth_remembered',
  'auth_status',
  'auth_login',
  'auth_logout',
  'end_session',
  'unshare_usb_device',
  'detach_usb_device',
  'cleanup_usb',
  'remote_stop',
  'remote_window_close',
  'remote_sharing_cancel',
  'check_for_update',
  'install_update',
];

export function environment(overrides = {}) {
  return {
    computerName: 'Bancada 1',
    platform: 'windows',
    version: '0.2.22',
    usbEnumeration: true,
    redirectionAvailable: false,
    role: 'technician',
    serverUrl: 'https://127.0.0.1:8443',
    ...overrides,
  };
}

export function activeAuth(overrides = {}) {
  return {
    status: 'active',
    code: null,
    message: null,
    technician: { name: 'Ana Técnica', email: 'ana@oficina.com.br' },
    sessionExpiresAt: START_SECONDS + 7200,
    ...overrides,
  };
}

export function signedOut(overrides = {}) {
  return { status: 'signed_out', code: null, message: null, technician: null, sessionExpiresAt: null, ...overrides };
}

export function idleUsb() {
  return { status: 'idle', shares: [], attachments: [], message: '' };
}

// A SessionStatus as the program sends it.
export function sessionStatus(overrides = {}) {
  return {
    mode: 'usb',
    code: null,
    status: 'waiting',
    sessionId: 'sessao-1',
    peerLabel: '',
    expiresAt: START_SECONDS + 600,
    usbTransportReady: false,
    vpnStatus: 'not_configured',
    virtualIp: null,
    peerIp: null,
    networkReady: false,
    ...overrides,
  };
}

// A signed-in technician with no session, unless the test says otherwise.
export function technicianReplies(overrides = {}) {
  return {
    get_environment: reply.resolve(environment()),
    auth_status: reply.resolve(activeAuth()),
    auth_remembered: reply.resolve(null),
    get_session_status: reply.resolve(null),
    usbip_status: reply.resolve(idleUsb()),
    server_status: reply.resolve({ online: true, message: 'Servidor seguro disponível.' }),
    ...overrides,
  };
}

// The customer's edition with no device, no grant and no session, unless the test says otherwise.
export function clientEditionReplies(overrides = {}) {
  return technicianReplies({
    get_environment: reply.resolve(environment({ role: 'client', computerName: 'Caixa 2' })),
    usbip_environment: reply.resolve({ serverAvailable: true, clientAvailable: false }),
    list_exportable_devices: reply.resolve([]),
    saved_grants_list: reply.resolve([]),
    ...overrides,
  });
}

// Opens the main page under the page clock; resolves once the start-up has settled (the screen,
// the sign-in page or the splash's error is on show).
export async function openMain(session, { replies = technicianReplies(), viewport = WINDOW, storage = null, path = '/' } = {}) {
  const opened = await session.open(path, { replies, clock: START, viewport, storage });
  await opened.page.waitForFunction(
    () =>
      document.querySelector('#main, #auth-form') !== null ||
      document.getElementById('startup-screen')?.classList.contains('has-error'),
  );
  return opened;
}

// Signs in from the sign-in page, the program accepting, and waits for the edition's screen.
export async function signIn(page, host) {
  await host.setReply('auth_login', reply.resolve(activeAuth()));
  await page.fill('#auth-email', 'ana@oficina.com.br');
  await page.fill('#auth-password', 'segredo');
  await page.click('#auth-submit');
  await page.waitForSelector('#main');
}

// Moves the page clock on and lets the replies that become due arrive.
export async function advance(page, ms) {
  await page.clock.runFor(ms);
  await page.evaluate(() => new Promise((resolve) => queueMicrotask(resolve)));
}

export function feedbackStrip(page) {
  return page.locator('#action-feedback .inline-feedback');
}

// Sets what a polled command answers from now on, moves the clock on by its period and waits
// for the call that follows.
export async function nextAnswer(page, host, command, value, periodMs) {
  await host.setReply(command, reply.resolve(value));
  const before = await host.callCount(command);
  await advance(page, periodMs);
  await host.waitForCall(command, before + 1);
  await advance(page, 0);
}

// Sets what the session poll answers and lets one poll run.
export function nextPoll(page, host, session) {
  return nextAnswer(page, host, 'get_session_status', session, 4000);
}
