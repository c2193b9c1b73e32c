// The technician's settings dialog in Chromium: the application rows from the environment (a
// computer name with markup shown as text), the server, USB component and tunnel rows,
// "Verificar conexão" asking the server and the USB components again, and the keys and focus.
import assert from 'node:assert/strict';
import { pageHarness } from '../support/harness.mjs';
import { environment, openMain, sessionStatus, technicianReplies } from '../support/main-page.mjs';
import { reply } from '../support/mock-host.mjs';

const pageTest = pageHarness();

const INJECTED = '<img src="x" onerror="window.__injected = true">Bancada <b>1</b>';

async function openSettings(session, overrides = {}) {
  const opened = await openMain(session, {
    replies: technicianReplies({
      get_environment: reply.resolve(environment({ computerName: INJECTED })),
      saved_machines_list: reply.resolve([]),
      ...overrides,
    }),
  });
  await opened.page.waitForSelector('#open-settings');
  await opened.page.click('#open-settings');
  await opened.page.waitForSelector('.dashboard-settings');
  return opened;
}

const rowValue = (page, label) =>
  page.locator('.settings-item', { has: page.locator('dt', { hasText: label }) }).locator('dd').textContent();

pageTest('settings: the application rows show the environment as text', async (session) => {
  // The USB components were never answered and no session runs.
  const { page } = await openSettings(session, { usbip_environment: reply.hold() });
  assert.equal(await page.locator('#diagnostic-usb').textContent(), 'Aguardando consulta');
  assert.equal(await page.locator('#diagnostic-vpn').textContent(), 'Inativa');
  assert.equal(await page.locator('#settings-title').textContent(), 'Configurações');
  assert.equal(await rowValue(page, 'Computador'), INJECTED);
  assert.equal(await rowValue(page, 'Sistema'), 'Windows');
  assert.equal(await rowValue(page, 'Versão'), '0.2.22');
  // The name's markup made no element and ran nothing.
  assert.equal(await page.locator('.dashboard-settings img, .dashboard-settings b').count(), 0);
  assert.equal(await page.evaluate(() => window.__injected === true), false);
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'close-settings');
});

pageTest('settings: server, USB component and tunnel rows, and "Verificar conexão"', async (session) => {
  const { page, host } = await openSettings(session, {
    get_session_status: reply.resolve(sessionStatus({ status: 'approved', vpnStatus: 'connected', networkReady: true })),
    usbip_environment: reply.resolve({ clientAvailable: false, serverAvailable: true }),
  });
  const server = page.locator('#diagnostic-server');
  await page.waitForFunction(() => document.getElementById('diagnostic-server')?.textContent === 'Conectado');
  assert.equal(await server.getAttribute('title'), 'Servidor seguro disponível.');
  assert.equal(await server.evaluate((node) => node.classList.contains('online-text')), true);
  await page.waitForFunction(() => document.getElementById('diagnostic-vpn')?.textContent === 'Ativa nos dois computadores');

  await page.waitForFunction(() => document.getElementById('diagnostic-usb')?.textContent === 'Precisa preparar');
  const serverCalls = await host.callCount('server_status');
  const usbCalls = await host.callCount('usbip_environment');
  await host.setReply('server_status', reply.reject('Servidor <i>fora</i> do ar.'));
  await host.setReply('usbip_environment', reply.resolve({ clientAvailable: true, serverAvailable: false }));
  await page.click('#check-status');
  await host.waitForCall('server_status', serverCalls + 1);
  await host.waitForCall('usbip_environment', usbCalls + 1);
  await page.waitForFunction(() => document.getElementById('diagnostic-server')?.textContent === 'Indisponível');
  assert.equal(await server.getAttribute('title'), 'Servidor <i>fora</i> do ar.');
  assert.equal(await server.evaluate((node) => node.classList.contains('online-text')), false);
  await page.waitForFunction(() => document.getElementById('diagnostic-usb')?.textContent === 'Instalado');
  assert.equal(await page.locator('.dashboard-settings i').count(), 0);
});

pageTest('settings: Escape and the backdrop close it and the focus goes back', async (session) => {
  const { page } = await openSettings(session);
  await page.keyboard.press('Shift+Tab');
  assert.notEqual(await page.evaluate(() => document.activeElement?.id), 'close-settings');
  assert.equal(await page.evaluate(() => document.getElementById('settings-root').contains(document.activeElement)), true);
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.dashboard-settings').count(), 0);
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'open-settings');

  await page.click('#open-settings');
  await page.locator('.settings-backdrop').click({ position: { x: 5, y: 5 } });
  assert.equal(await page.locator('.dashboard-settings').count(), 0);
});
