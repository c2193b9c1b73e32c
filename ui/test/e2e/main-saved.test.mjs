// The technician's saved machines on the dashboard in Chromium: the list read at most once per
// 8 s plus each change's read before its dialog closes, the rows and their "Conectar", the rename
// limits, a failure that keeps the dialog, Escape while an action runs, and names shown as text.
import assert from 'node:assert/strict';
import { pageHarness } from '../support/harness.mjs';
import { focusedId, tabTo } from '../support/keyboard.mjs';
import { START_SECONDS, advance, openMain, sessionStatus, technicianReplies } from '../support/main-page.mjs';
import { reply } from '../support/mock-host.mjs';
import { removeWhileAnOlderReadRuns } from '../support/saved-page.mjs';

const pageTest = pageHarness();

const ID_A = 'a'.repeat(32);
const ID_B = 'b'.repeat(32);
const ID_C = 'c'.repeat(32);
const machines = () => [
  { id: ID_A, name: 'Sala <b>um</b>', online: true, busy: false, lastSeen: START_SECONDS - 60 },
  { id: ID_B, name: 'Recepção', online: true, busy: true, lastSeen: null },
  { id: ID_C, name: 'Estoque', online: false, busy: false, lastSeen: 0 },
];

async function openDashboard(session, overrides = {}) {
  const opened = await openMain(session, {
    replies: technicianReplies({ saved_machines_list: reply.resolve(machines()), ...overrides }),
  });
  await opened.page.waitForSelector('.saved-machine-row');
  return opened;
}

const listCalls = (host) => host.callCount('saved_machines_list');

pageTest('the list is read at most once every 8 s while the dashboard shows', async (session) => {
  const { page, host } = await openDashboard(session);
  assert.equal(await listCalls(host), 1);
  await advance(page, 4000);
  assert.equal(await listCalls(host), 1);
  await advance(page, 5000);
  assert.equal(await listCalls(host), 2);
  await page.click('#refresh-saved');
  await host.waitForCall('saved_machines_list', 3);
});

pageTest('rows: presence, "Conectar" by presence, names as text, search', async (session) => {
  const { page, host } = await openDashboard(session, { saved_machine_connect: reply.resolve(sessionStatus({ mode: 'remote' })) });
  const rows = page.locator('.saved-machine-row');
  assert.equal(await rows.count(), 3);
  assert.equal(await rows.nth(0).locator('strong').textContent(), 'Sala <b>um</b>');
  assert.equal(await page.locator('.saved-machine-row b').count(), 0);
  assert.equal(await rows.nth(1).locator('.saved-status-pill').textContent(), 'Em atendimento');
  const connect = (index) => rows.nth(index).locator('[data-connect-machine]');
  assert.equal(await connect(1).isDisabled(), true);
  assert.equal(await connect(1).getAttribute('title'), 'Este computador está em atendimento');
  assert.equal(await connect(2).getAttribute('title'), 'Aguardando o computador ficar online');
  assert.equal(await rows.nth(2).locator('.saved-last-seen').textContent(), 'Sem atividade registrada');
  assert.equal(await page.locator('.saved-machines-head .count-badge').textContent(), '3');

  await page.fill('#saved-search', 'RECEP');
  assert.equal(await rows.count(), 1);
  assert.equal(await page.locator('.saved-machines-head .count-badge').textContent(), '3');
  await page.fill('#saved-search', '');

  await connect(0).click();
  assert.deepEqual(await host.waitForCall('saved_machine_connect'), { id: ID_A });
});

pageTest('rename: the limits refuse without a call, a failure keeps the dialog, a success reads the list before closing', async (session) => {
  const { page, host } = await openDashboard(session, { saved_machine_rename: reply.hold() });
  const row = page.locator('.saved-machine-row').nth(2);
  await row.locator('summary').click();
  await row.locator('[data-rename-machine]').click();
  // The field's own limit aside (a value set by script), 65 letters and blanks are refused.
  for (const value of ['x'.repeat(65), '    ']) {
    await page.evaluate((text) => { document.getElementById('saved-machine-name').value = text; }, value);
    await page.click('#saved-dialog-confirm');
    await page.waitForFunction(() => document.getElementById('saved-modal-error')?.textContent !== '');
    assert.equal(await page.locator('#saved-modal-error').textContent(), 'Digite um nome de 1 a 64 caracteres.');
    await page.evaluate(() => { document.getElementById('saved-modal-error').textContent = ''; });
  }
  assert.equal(await host.callCount('saved_machine_rename'), 0);

  await page.fill('#saved-machine-name', '  Depósito  ');
  await page.click('#saved-dialog-confirm');
  assert.deepEqual(await host.waitForCall('saved_machine_rename'), { id: ID_C, name: 'Depósito' });
  await host.settleReject('saved_machine_rename', 'Autorização indisponível.');
  await page.waitForFunction(() => document.getElementById('saved-modal-error')?.textContent === 'Autorização indisponível.');
  assert.equal(await page.locator('#saved-dialog-confirm').isDisabled(), false);

  const reads = await listCalls(host);
  await host.setReply('saved_machines_list', reply.hold());
  await page.click('#saved-dialog-confirm');
  await host.waitForCall('saved_machine_rename', 2);
  await host.settleResolve('saved_machine_rename', { ...machines()[2], name: 'Depósito' });
  await host.waitForCall('saved_machines_list', reads + 1);
  // The dialog waits for the list read again.
  assert.equal(await page.locator('.saved-access-modal').count(), 1);
  await host.settleResolve('saved_machines_list', machines().map((m) => (m.id === ID_C ? { ...m, name: 'Depósito' } : m)));
  await page.waitForSelector('.saved-access-modal', { state: 'detached' });
  assert.equal(await page.locator('.saved-machine-row').nth(2).locator('strong').textContent(), 'Depósito');
});

pageTest('remove: Escape while the action runs keeps the dialog, then the machine leaves the list', async (session) => {
  const { page, host } = await openDashboard(session, { saved_access_remove: reply.hold() });
  const row = page.locator('.saved-machine-row').nth(1);
  await row.locator('summary').click();
  await row.locator('[data-forget-machine]').click();
  assert.match(await page.locator('#saved-modal-description').textContent(), /^Recepção sairá das suas máquinas salvas/);
  await page.click('#saved-dialog-confirm');
  assert.deepEqual(await host.waitForCall('saved_access_remove'), { id: ID_B });
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.saved-access-modal').count(), 1);
  await host.setReply('saved_machines_list', reply.resolve(machines().filter((m) => m.id !== ID_B)));
  await host.settleResolve('saved_access_remove', null);
  await page.waitForSelector('.saved-access-modal', { state: 'detached' });
  assert.equal(await page.locator('.saved-machine-row').count(), 2);
});

pageTest('an active session disables every "Conectar" and "Adicionar"', async (session) => {
  const { page } = await openDashboard(session, {
    get_session_status: reply.resolve(sessionStatus({ status: 'pending' })),
  });
  await page.waitForFunction(() => document.getElementById('add-saved')?.disabled === true);
  const titles = await page.locator('[data-connect-machine]').evaluateAll((buttons) => buttons.map((b) => [b.disabled, b.title]));
  for (const [disabled, title] of titles) {
    assert.equal(disabled, true);
    assert.equal(title, 'Encerre o atendimento atual para conectar.');
  }
});

pageTest('a removal that ends while an older list read runs closes its dialog only after a read of its own', async (session) => {
  const { page, host } = await openDashboard(session, { saved_access_remove: reply.hold() });
  await removeWhileAnOlderReadRuns(page, host, 1);
  assert.equal(await page.locator('.saved-access-modal').count(), 1, 'the older read has not answered');
  await host.settleResolve('saved_machines_list', machines());
  await host.waitForCall('saved_machines_list', 3);
  await advance(page, 0);
  const names = () => page.locator('.saved-machine-row strong').allTextContents();
  assert.deepEqual(await names(), ['Sala <b>um</b>', 'Estoque'], 'the older answer is dropped');
  assert.equal(await page.locator('.saved-access-modal').count(), 1);
  await host.settleResolve('saved_machines_list', machines().filter((m) => m.id !== ID_B));
  await page.waitForSelector('.saved-access-modal', { state: 'detached' });
  assert.deepEqual(await names(), ['Sala <b>um</b>', 'Estoque']);
});

pageTest('no list read starts while a change runs, and the change reads the list once it ended', async (session) => {
  const { page, host } = await openDashboard(session, { saved_machine_rename: reply.hold() });
  const row = page.locator('.saved-machine-row').nth(2);
  await row.locator('summary').click();
  await row.locator('[data-rename-machine]').click();
  await page.fill('#saved-machine-name', 'Depósito');
  await page.click('#saved-dialog-confirm');
  await host.waitForCall('saved_machine_rename');
  await advance(page, 20000);
  assert.equal(await listCalls(host), 1);
  await host.settleResolve('saved_machine_rename', { ...machines()[2], name: 'Depósito' });
  await host.waitForCall('saved_machines_list', 2);
  await page.waitForSelector('.saved-access-modal', { state: 'detached' });
});

pageTest('the search keeps its text, character for character, across a view switch', async (session) => {
  const { page } = await openDashboard(session);
  const typed = 'a&amp;b "<i>\' &lt;';
  await page.fill('#saved-search', typed);
  await page.click('.connection-modes [data-view="remote"]');
  await page.waitForSelector('#remote-session');
  assert.equal(await page.inputValue('#saved-search'), typed);
  await page.click('.connection-modes [data-view="usb"]');
  await page.waitForSelector('#access-card');
  assert.equal(await page.inputValue('#saved-search'), typed);
});

pageTest('the dialog\'s confirm button keeps the keyboard focus while its action runs and after it fails', async (session) => {
  const { page, host } = await openDashboard(session, { saved_access_remove: reply.hold() });
  await page.focus('#saved-search');
  await tabTo(page, '.saved-machine-row:nth-of-type(2) summary');
  await page.keyboard.press('Enter');
  await tabTo(page, '[data-forget-machine="1"]');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.saved-access-modal');
  await tabTo(page, '#saved-dialog-confirm');
  await page.keyboard.press('Enter');
  await host.waitForCall('saved_access_remove');
  assert.equal(await focusedId(page), 'saved-dialog-confirm');
  await page.keyboard.press('Tab');
  assert.equal(await focusedId(page), 'saved-dialog-confirm', 'nothing else to go to while the action runs');
  await page.keyboard.press('Enter');
  await advance(page, 0);
  assert.equal(await host.callCount('saved_access_remove'), 1);

  await host.settleReject('saved_access_remove', 'Autorização indisponível.');
  await page.waitForFunction(() => document.getElementById('saved-modal-error')?.textContent === 'Autorização indisponível.');
  assert.equal(await focusedId(page), 'saved-dialog-confirm');
  assert.equal(await page.locator('#saved-dialog-confirm').getAttribute('aria-disabled'), null);
  // The row was drawn again meanwhile, its menu closed: the focus returns to that menu.
  await page.keyboard.press('Escape');
  await page.waitForSelector('.saved-access-modal', { state: 'detached' });
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Opções de Recepção');
});
