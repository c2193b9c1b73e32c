// The customer's side of SavedAccessPanel in Chromium, on a fixture page with the two hosts of the
// customer's screen: the consent intent from the dialog to exactly one grant after control and a
// frame, the USB-mode notice, a code edit that drops the intent, an unconfirmed grant with its
// retry, and the grants list with its revocation.
import assert from 'node:assert/strict';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import { pageHarness } from '../support/harness.mjs';
import { reply } from '../support/mock-host.mjs';

const pageTest = pageHarness();
const uiDir = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

// The panel's module bundled for the page, defining window.KivoSavedPanel; evaluated through the
// browser's debugging protocol, so the page's policy is left as the program sets it.
const bundle = (
  await build({
    entryPoints: [join(uiDir, 'src/main/saved-panel.js')],
    bundle: true,
    write: false,
    format: 'iife',
    globalName: 'KivoSavedPanel',
  })
).outputFiles[0].text;

const ID = 'f'.repeat(32);
const REMOTE = { sessionId: 'sessao-remota', mode: 'remote', status: 'approved', networkReady: true, vpnStatus: 'connected' };
const CONNECTED = { state: 'connected', sessionId: 'sessao-remota', controlEnabled: true, frames: 1 };

async function openPanel(session, replies = {}) {
  const opened = await session.open('/__fixtures__/saved-access.html', {
    replies: { saved_grants_list: reply.resolve([]), ...replies },
  });
  await opened.page.evaluate(`${bundle}; window.KivoSavedPanel = KivoSavedPanel;`);
  await opened.page.evaluate(() => {
    window.panel = new window.KivoSavedPanel.SavedAccessPanel({
      call: (command, args) => window.__KIVO_HOST__.invoke(command, args),
      connect: () => {},
    });
    window.context = { edition: 'client', session: null, ready: true, busy: false, remote: null };
    window.sync = (change = {}) => {
      Object.assign(window.context, change);
      window.panel.sync({ ...window.context });
    };
    window.sync();
  });
  return opened;
}

const statusText = (page) => page.evaluate(() => document.querySelector('.saved-intent-status')?.textContent ?? '');

async function consentBeforeTheCode(page) {
  await page.click('#initial-saved-consent #allow-saved-access');
  await page.click('#saved-dialog-confirm');
  await page.waitForSelector('.saved-access-modal', { state: 'detached' });
}

pageTest('consent before the code: a USB session gets the notice and no grant is asked', async (session) => {
  const { page, host } = await openPanel(session);
  await consentBeforeTheCode(page);
  assert.equal(await statusText(page), 'Aguardando conexão REMOTO.');
  await page.evaluate(() => {
    window.panel.beginJoin('12345');
    window.panel.joined({ sessionId: 'sessao-usb', mode: 'usb', status: 'pending' }, '12345');
    window.sync({ session: { sessionId: 'sessao-usb', mode: 'usb', status: 'pending' } });
  });
  assert.equal(await page.evaluate(() => window.panel.intent), null);
  assert.equal(await page.locator('#client-saved-access').textContent(), 'Acesso contínuo disponível apenas no REMOTO.');
  assert.equal(await host.callCount('saved_access_grant'), 0);
});

pageTest('editing the code after consenting drops the intent', async (session) => {
  const { page } = await openPanel(session);
  await consentBeforeTheCode(page);
  await page.evaluate(() => {
    window.panel.beginJoin('12345');
    window.panel.codeChanged('1234');
  });
  assert.equal(await page.locator('#allow-saved-access').isChecked(), false);
  assert.equal(await page.evaluate(() => window.panel.intent), null);
});

pageTest('exactly one grant, only after the controlled screen shows a frame', async (session) => {
  const granted = { id: ID, name: 'PC', technicianName: 'Ana', createdAt: 1, currentSession: true, backgroundReady: true, message: null, revocationPending: false };
  const { page, host } = await openPanel(session, { saved_access_grant: reply.resolve(granted), saved_grants_list: reply.resolve([]) });
  await host.setReply('saved_grants_list', reply.resolve([granted]));
  await consentBeforeTheCode(page);
  await page.evaluate((remote) => {
    window.panel.beginJoin('12345');
    window.panel.joined({ ...remote, status: 'pending' }, '12345');
    window.sync({ session: remote, remote: { ...remote, state: 'waiting', sessionId: remote.sessionId, controlEnabled: false, frames: 0 } });
  }, REMOTE);
  assert.equal(await host.callCount('saved_access_grant'), 0);
  await page.evaluate((connected) => window.sync({ remote: { ...connected, frames: 0 } }), CONNECTED);
  assert.equal(await host.callCount('saved_access_grant'), 0);
  await page.evaluate((connected) => window.sync({ remote: connected }), CONNECTED);
  assert.deepEqual(await host.waitForCall('saved_access_grant'), { sessionId: 'sessao-remota' });
  await page.evaluate((connected) => { for (let i = 0; i < 5; i += 1) window.sync({ remote: connected }); }, CONNECTED);
  await page.waitForFunction(() => window.panel.intent === null && !window.panel.pending);
  assert.equal(await host.callCount('saved_access_grant'), 1);
  assert.equal(await page.locator('#client-saved-access #allow-saved-access').isChecked(), true);
});

pageTest('a grant without backgroundReady true is an error with a retry', async (session) => {
  const { page, host } = await openPanel(session, {
    saved_access_grant: reply.resolve({ id: ID, backgroundReady: false }),
  });
  await page.evaluate(({ remote, connected }) => window.sync({ session: remote, remote: connected }), { remote: REMOTE, connected: CONNECTED });
  await page.click('#client-saved-access #allow-saved-access');
  await page.click('#saved-dialog-confirm');
  await host.waitForCall('saved_access_grant');
  await page.waitForSelector('#retry-saved-intent');
  assert.equal(await statusText(page), 'O aplicativo não confirmou a autorização e o início automático.Tentar novamente');
  assert.equal(await page.evaluate(() => window.panel.needsRoom()), true);
  await page.click('#retry-saved-intent');
  await host.waitForCall('saved_access_grant', 2);
});

pageTest('grants are listed as text and a revocation marks the grant until the list is read again', async (session) => {
  const grant = { id: ID, name: 'PC', technicianName: '<i>Ana</i>', createdAt: 1, currentSession: false, backgroundReady: true, message: null, revocationPending: false };
  const { page, host } = await openPanel(session, {
    saved_grants_list: reply.resolve([grant]),
    saved_access_remove: reply.hold(),
  });
  await page.waitForSelector('.saved-grant-row');
  assert.equal(await page.locator('.saved-grant-row strong').textContent(), '<i>Ana</i>');
  assert.equal(await page.locator('.saved-grant-row i').count(), 0);
  await page.click('[data-revoke-grant="0"]');
  await page.click('#saved-dialog-confirm');
  assert.deepEqual(await host.waitForCall('saved_access_remove'), { id: ID });
  await host.setReply('saved_grants_list', reply.resolve([{ ...grant, revocationPending: true, message: null }]));
  await host.settleResolve('saved_access_remove', null);
  await page.waitForSelector('.saved-access-modal', { state: 'detached' });
  assert.equal(await page.locator('.saved-grant-row button').textContent(), 'Tentar revogar');
  assert.match(await page.locator('.saved-grant-row').textContent(), /Revogação pendente/);
});

// The change call is the panel's one way to change saved access; an unconfirmed grant changed
// nothing, so a list read running beside it keeps its answer.
pageTest('an unconfirmed grant leaves a running list read its answer', async (session) => {
  const grant = { id: ID, name: 'PC', technicianName: 'Ana', createdAt: 1, currentSession: false, backgroundReady: true, message: null, revocationPending: false };
  const { page, host } = await openPanel(session, {
    saved_grants_list: reply.hold(),
    saved_access_grant: reply.resolve({ id: ID, backgroundReady: false }),
  });
  await host.waitForCall('saved_grants_list');
  const failure = await page.evaluate(() =>
    window.panel.change('saved_access_grant', { sessionId: 'sessao-remota' }).then(() => '', (error) => error.message));
  assert.equal(failure, 'O aplicativo não confirmou a autorização e o início automático.');
  await host.settleResolve('saved_grants_list', [grant]);
  await page.waitForFunction(() => !window.panel.loading);
  assert.equal(await page.locator('.saved-grant-row').count(), 1, 'the read that was running keeps its answer');
  assert.equal(await host.callCount('saved_grants_list'), 1);
});
