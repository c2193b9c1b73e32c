// Every value that comes from the program (or the user's storage) and is shown by the main page
// arrives as text: markup inside it is shown, never parsed.
import assert from 'node:assert/strict';
import { pageHarness } from '../support/harness.mjs';
import {
  SIGN_IN_WINDOW,
  advance,
  environment,
  feedbackStrip,
  openMain,
  sessionStatus,
  signedOut,
  technicianReplies,
} from '../support/main-page.mjs';
import { reply } from '../support/mock-host.mjs';

const pageTest = pageHarness();

const MARKUP = `<img src="x" onerror="window.injected=1"><b class="injected">b</b> & "aspas" 'apóstrofo'`;

// Nothing of the markup became an element, and its handler never ran.
async function assertNothingParsed(page) {
  const parsed = await page.evaluate(() => ({
    elements: document.querySelectorAll('img[src="x"], b.injected').length,
    ran: window.injected === 1,
  }));
  assert.deepEqual(parsed, { elements: 0, ran: false });
}

pageTest('dashboard: station name, version, peer, sentences, close message and viewer error are shown as text', async (session) => {
  const pending = sessionStatus({ status: 'pending', peerLabel: MARKUP, code: MARKUP });
  const replies = technicianReplies({
    get_environment: reply.resolve(environment({ computerName: MARKUP, version: MARKUP })),
    get_session_status: reply.resolve(pending),
    answer_session: reply.reject(MARKUP),
  });
  const { page, host } = await openMain(session, { replies });
  await host.waitForCall('answer_session');
  await page.waitForSelector('#retry-action');
  const shown = await page.evaluate(() => ({
    station: document.querySelector('.station-name').textContent,
    version: document.querySelector('.dashboard-version').textContent,
    heading: document.querySelector('.access-heading').textContent,
    peer: document.querySelector('.link-peer span').textContent,
  }));
  assert.deepEqual(shown, { station: MARKUP, version: `v${MARKUP}`, heading: MARKUP, peer: MARKUP });
  assert.equal(await feedbackStrip(page).locator('.inline-feedback-text').textContent(), MARKUP);
  await assertNothingParsed(page);

  await host.emit('kivo-close-blocked', MARKUP);
  await page.waitForFunction((text) => document.querySelector('.inline-feedback-text')?.textContent === text, MARKUP);
  await assertNothingParsed(page);

  const ready = sessionStatus({ mode: 'remote', status: 'approved', vpnStatus: 'connected', networkReady: true, peerLabel: MARKUP, code: MARKUP, sessionId: 'remota-1' });
  await host.setReply('get_session_status', reply.resolve(ready));
  await host.setReply('open_remote_window', reply.reject(MARKUP));
  await page.click('#retry-action');
  await advance(page, 4000);
  await host.waitForCall('open_remote_window');
  await page.waitForFunction(() => !document.getElementById('remote-error').hidden);
  const remote = await page.evaluate(() => ({
    heading: document.getElementById('remote-session-label').textContent,
    code: document.getElementById('remote-code').textContent,
    error: document.getElementById('remote-error').textContent,
  }));
  assert.deepEqual(remote, { heading: MARKUP, code: '— — —', error: MARKUP });
  await assertNothingParsed(page);
});

pageTest('sign-in: version, stored and remembered e-mails and the account\'s messages are shown as text', async (session) => {
  const replies = technicianReplies({
    get_environment: reply.resolve(environment({ version: MARKUP })),
    auth_status: reply.resolve(signedOut({ code: 'session_expired', message: MARKUP })),
  });
  const { page, host } = await openMain(session, { replies, viewport: SIGN_IN_WINDOW, storage: { 'vimbo-email': MARKUP } });
  await page.waitForSelector('#auth-form');
  await host.waitForCall('auth_remembered');
  assert.equal(await page.locator('.auth-version').textContent(), `Técnico · v${MARKUP}`);
  assert.equal(await page.inputValue('#auth-email'), MARKUP);
  assert.equal(await page.locator('#auth-error .auth-error-text').textContent(), MARKUP);
  await assertNothingParsed(page);

  await host.setReply('auth_login', reply.resolve(signedOut({ status: 'denied', code: 'invalid_credentials', message: MARKUP })));
  await host.setReply('auth_remembered', reply.resolve({ email: `a${MARKUP}@b.c`, hasSavedPassword: true }));
  await page.fill('#auth-email', 'ana@oficina.com.br');
  await page.fill('#auth-password', 'segredo');
  await page.click('#auth-submit');
  await host.waitForCall('auth_remembered', 2);
  await advance(page, 0);
  assert.equal(await page.locator('#auth-error .auth-error-text').textContent(), MARKUP);
  await assertNothingParsed(page);

  await host.setReply('auth_login', reply.reject(MARKUP));
  await page.fill('#auth-password', 'segredo');
  await page.click('#auth-submit');
  await host.waitForCall('auth_login', 2);
  await page.waitForFunction(() => !document.getElementById('auth-submit').disabled);
  assert.equal(await page.locator('#auth-error .auth-error-text').textContent(), MARKUP);
  await assertNothingParsed(page);
});

pageTest('USB card: device names, descriptions, reasons and messages are shown as text', async (session) => {
  const ready = sessionStatus({ status: 'approved', vpnStatus: 'connected', networkReady: true });
  const devices = [
    { busId: '1-2', name: MARKUP, vid: MARKUP, pid: '6860', eligible: true, blockedReason: '' },
    { busId: `1-3${MARKUP}`, name: 'Leitor', vid: '04e8', pid: '6860', eligible: false, blockedReason: MARKUP },
  ];
  const replies = technicianReplies({
    get_session_status: reply.resolve(ready),
    usbip_status: reply.resolve({ status: 'error', shares: [], attachments: [], message: MARKUP }),
    usbip_environment: reply.resolve({ serverAvailable: false, clientAvailable: true }),
    list_remote_usb_devices: reply.resolve(devices),
  });
  const { page, host } = await openMain(session, { replies });
  await host.waitForCall('list_remote_usb_devices');
  await page.waitForFunction(() => document.querySelectorAll('.device-row').length === 2);
  await page.waitForSelector('#cleanup-usb');
  const shown = await page.evaluate(() => ({
    names: [...document.querySelectorAll('.device-name')].map((node) => node.textContent),
    notes: [...document.querySelectorAll('.device-note')].map((node) => node.textContent),
    ids: [...document.querySelectorAll('.device-info')].map((node) => node.dataset.deviceId),
    alert: document.querySelector('.usb-alert p').textContent,
  }));
  assert.deepEqual(shown, {
    names: [MARKUP, 'Leitor'],
    notes: [`VID ${MARKUP} · PID 6860`, MARKUP],
    ids: ['1-2', `1-3${MARKUP}`],
    alert: MARKUP,
  });
  assert.equal(await page.locator('.device-action').nth(1).getAttribute('title'), MARKUP);
  await page.locator('.device-info').first().click();
  assert.equal(await page.locator('#modal-title').textContent(), MARKUP);
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Fechar detalhes');
  await assertNothingParsed(page);
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#modal-title').count(), 0);
});
