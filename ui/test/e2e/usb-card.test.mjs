// The USB device card in Chromium under the page clock, on the real screens of both editions:
// the customer's share confirmed by a poll or left unconfirmed, the technician's catalogue
// back-off and its reset, "Limpar USB", actions on the attachment as it is now, focus kept
// through re-renders, and program values shown as text.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { RESULTS, pageHarness } from '../support/harness.mjs';
import { tabTo } from '../support/keyboard.mjs';
import {
  WINDOW, advance, environment, feedbackStrip, idleUsb, nextAnswer, openMain, sessionStatus, technicianReplies,
} from '../support/main-page.mjs';
import { reply } from '../support/mock-host.mjs';

const pageTest = pageHarness();

const stripText = (page) => feedbackStrip(page).locator('.inline-feedback-text').textContent();
const READY = sessionStatus({ status: 'approved', networkReady: true, vpnStatus: 'connected', peerLabel: 'Loja Centro' });
const DEVICE = {
  instanceId: 'USB\\VID_04E8&PID_6860\\R58M', busId: '1-3', description: 'Galaxy SAMSUNG',
  vid: '04e8', pid: '6860', shared: false, attached: false, eligible: true, owned: false, blockedReason: '',
};

function clientReplies(overrides = {}) {
  return {
    get_environment: reply.resolve(environment({ role: 'client' })),
    get_session_status: reply.resolve(READY),
    usbip_status: reply.resolve(idleUsb()),
    usbip_environment: reply.resolve({ serverAvailable: true, clientAvailable: false }),
    list_exportable_devices: reply.resolve([DEVICE]),
    server_status: reply.resolve({ online: true, message: 'Servidor seguro disponível.' }),
    saved_grants_list: reply.resolve([]),
    ...overrides,
  };
}

// The customer's screen, at the size of the client window while an attendance runs.
const CLIENT_WINDOW = { width: 680, height: 660 };

async function openClient(session, replies, storage = null) {
  const opened = await openMain(session, { replies, viewport: CLIENT_WINDOW, storage });
  await opened.page.waitForSelector('#client-usb #usb-card');
  return opened;
}

const shared = (id) => ({ status: 'idle', shares: [{ instanceId: id }], attachments: [], message: '' });

pageTest('client: a share the reply does not hold is confirmed by a poll', async (session) => {
  const { page, host } = await openClient(session, clientReplies({ share_usb_device: reply.resolve(idleUsb()) }));
  await host.waitForCall('get_session_status');
  await advance(page, 4000);
  await page.waitForSelector('.device-action:not([disabled])');
  assert.equal(await page.locator('.device-name').textContent(), 'Galaxy SAMSUNG');
  assert.equal(await page.locator('.device-mode').textContent(), 'Dispositivo móvel');
  await page.click('.device-action');
  await host.waitForCall('share_usb_device');
  assert.deepEqual((await host.calls('share_usb_device'))[0].args, { instanceId: DEVICE.instanceId });
  await page.waitForFunction(() => document.querySelector('#usb-reason-0')?.textContent === 'Confirmando compartilhamento…');

  await host.setReply('usbip_status', reply.resolve(shared(DEVICE.instanceId)));
  await advance(page, 4000);
  await page.waitForFunction(() => document.querySelector('.device-action span')?.textContent === 'Cancelar');
  assert.equal(await page.locator('#usb-reason-0').textContent(), 'Compartilhado');
  assert.equal(await page.locator('.device-action').getAttribute('class'), 'danger-button device-action');
  assert.equal(await feedbackStrip(page).count(), 0, 'a confirmed share is told by its row, not the strip');
});

pageTest('client: a share no poll confirms within 15 s offers "Tentar novamente" with the same device', async (session) => {
  const { page, host } = await openClient(session, clientReplies({ share_usb_device: reply.resolve(idleUsb()) }));
  await host.waitForCall('get_session_status');
  await advance(page, 4000);
  await page.waitForSelector('.device-action:not([disabled])');
  await page.click('.device-action');
  await host.waitForCall('share_usb_device');
  await page.waitForFunction(() => document.querySelector('#usb-reason-0')?.textContent === 'Confirmando compartilhamento…');
  await advance(page, 12000);
  assert.equal(await page.locator('#retry-action').count(), 0, 'still waiting within 15 s');
  await advance(page, 8000);
  await page.waitForSelector('#retry-action');
  assert.equal(await stripText(page), 'O compartilhamento ainda não foi confirmado.');
  await host.setReply('share_usb_device', reply.hold());
  await page.click('#retry-action');
  await host.waitForCall('share_usb_device', 2);
  assert.deepEqual((await host.calls('share_usb_device'))[1].args, { instanceId: DEVICE.instanceId });
});

const REMOTE = { busId: '1-3', name: '<b>Leitor</b>', vid: '04e8', pid: '6860', eligible: true, blockedReason: '' };

function readyTechnician(overrides = {}) {
  return technicianReplies({
    get_session_status: reply.resolve(READY),
    usbip_environment: reply.resolve({ serverAvailable: false, clientAvailable: true }),
    list_remote_usb_devices: reply.resolve([REMOTE]),
    ...overrides,
  });
}

// The times of the catalogue queries after the first one, in seconds since the page opened.
async function queryTimes(page, host, seconds) {
  const times = [];
  let seen = await host.callCount('list_remote_usb_devices');
  for (let s = 0; s < seconds; s += 1) {
    await advance(page, 1000);
    const count = await host.callCount('list_remote_usb_devices');
    if (count > seen) times.push(s + 1);
    seen = count;
  }
  return times;
}

pageTest('technician: failed catalogue queries back off to 8, 16 and 30 s, and a success returns to 4 s', async (session) => {
  const { page, host } = await openMain(session, { replies: readyTechnician() });
  await host.waitForCall('list_remote_usb_devices');
  await page.waitForFunction(() => document.querySelector('.device-name')?.textContent === '<b>Leitor</b>');
  assert.equal(await page.locator('.device-name b').count(), 0, 'the name is text');
  await advance(page, 6000);
  const before = await host.callCount('list_remote_usb_devices');
  await host.setReply('list_remote_usb_devices', reply.reject('O túnel não respondeu.'));
  const failing = await queryTimes(page, host, 70);
  const gaps = failing.map((t, i) => (i === 0 ? null : t - failing[i - 1])).slice(1);
  assert.ok(before >= 2, 'background queries every 4 s while they succeed');
  assert.deepEqual(gaps.slice(0, 3), [8, 16, 30]);
  assert.equal(await page.locator('.usb-alert p').textContent(), 'O túnel não respondeu.');

  await host.setReply('list_remote_usb_devices', reply.resolve([REMOTE]));
  await page.click('#retry-catalog');
  const recovered = await queryTimes(page, host, 9);
  assert.deepEqual(recovered, [1, 5, 9], 'the next tick at once, then every 4 s again');
  assert.equal(await page.locator('.usb-alert').count(), 0);
});

pageTest('technician: a status that needs cleanup offers "Limpar USB", which runs cleanup_usb', async (session) => {
  const leftover = { status: 'cleanup_required', shares: [], attachments: [], message: 'Restou uma conexão <i>USB</i>.' };
  const { page, host } = await openMain(session, {
    replies: readyTechnician({ usbip_status: reply.resolve(leftover), cleanup_usb: reply.resolve(idleUsb()) }),
  });
  await page.waitForSelector('#cleanup-usb');
  assert.equal(await page.locator('.usb-alert p').textContent(), 'Restou uma conexão <i>USB</i>.');
  await host.setReply('usbip_status', reply.resolve(idleUsb()));
  await page.click('#cleanup-usb');
  await host.waitForCall('cleanup_usb');
  await page.waitForFunction(() => !document.getElementById('cleanup-usb'));
  assert.equal(await stripText(page), 'Estado USB atualizado.');
});

pageTest('client: without the component the Windows list is shown, every row blocked, with the warning', async (session) => {
  const plain = [{ id: 'USB\\VID_1234&PID_0001\\X', name: 'Leitor <i>fiscal</i>', vid: '1234', pid: '0001' }];
  const { page, host } = await openClient(session, clientReplies({
    usbip_environment: reply.resolve({ serverAvailable: false, clientAvailable: false }),
    list_usb_devices: reply.resolve(plain),
  }));
  await host.waitForCall('list_usb_devices');
  await page.waitForFunction(() => document.querySelectorAll('.device-row').length === 1);
  assert.equal(await page.locator('.device-name').textContent(), 'Leitor <i>fiscal</i>');
  assert.equal(await page.locator('#usb-reason-0').textContent(), 'Detectado no Windows. Prepare o componente USB para compartilhar.');
  assert.equal(await page.locator('.device-action').isDisabled(), true);
  assert.equal(await page.locator('.usb-alert p').textContent(), 'O componente USB precisa ser instalado. Execute o instalador do Vimbo.');
  assert.equal(await page.locator('#device-total').textContent(), '1 dispositivo local');
  assert.equal(await host.callCount('list_exportable_devices'), 0);
});

pageTest('technician: a verified attachment missing from the reply stays listed, and its action detaches its port', async (session) => {
  const attached = { status: 'idle', shares: [], attachments: [{ busId: '1-10', port: 3, verified: true }], message: '' };
  const other = { busId: '1-9', name: 'Teclado', vid: '046d', pid: 'c31c', eligible: true, blockedReason: '' };
  const { page, host } = await openMain(session, {
    replies: readyTechnician({
      usbip_status: reply.resolve(attached),
      list_remote_usb_devices: reply.resolve([{ ...REMOTE, busId: '1-10', name: 'Leitor' }, other]),
      detach_usb_device: reply.hold(),
    }),
  });
  await page.waitForFunction(() => document.querySelectorAll('.device-row').length === 2);
  await host.setReply('list_remote_usb_devices', reply.resolve([other]));
  await advance(page, 9000);
  await host.waitForCall('list_remote_usb_devices', 3);
  await advance(page, 0);
  const ids = await page.evaluate(() => [...document.querySelectorAll('.device-info')].map((node) => node.dataset.deviceId));
  assert.deepEqual(ids, ['1-9', '1-10']);
  assert.equal(await page.locator('.device-action').nth(1).textContent(), 'Cancelar');
  await page.locator('.device-action').nth(1).click();
  await host.waitForCall('detach_usb_device');
  assert.deepEqual((await host.calls('detach_usb_device'))[0].args, { port: 3 });
});

// Pictures of both editions' cards, saved where the screen pictures go, never in the source tree.

for (const theme of ['light', 'dark']) {
  pageTest(`both editions' USB cards in the ${theme} theme`, async (session) => {
    const storage = { 'kivo-theme': theme };
    await mkdir(RESULTS, { recursive: true });
    const attached = { status: 'idle', shares: [], attachments: [{ busId: '1-3', port: 0, verified: true }], message: '' };
    const technician = await openMain(session, {
      replies: readyTechnician({
        usbip_status: reply.resolve(attached),
        list_remote_usb_devices: reply.resolve([{ ...REMOTE, name: 'Galaxy S21 (Samsung)' }, { busId: '1-4', name: '', vid: '0781', pid: '5567', eligible: false, blockedReason: '' }]),
      }),
      storage,
    });
    await technician.page.waitForFunction(() => document.querySelectorAll('.device-row').length === 2);
    await technician.page.locator('#usb-card').screenshot({ path: join(RESULTS, `usb-card-technician-${theme}.png`) });

    const client = await openClient(session, clientReplies({
      list_exportable_devices: reply.resolve([{ ...DEVICE, shared: true, owned: true }, { ...DEVICE, instanceId: 'B', busId: '2-1', description: 'Leitor fiscal', eligible: false }]),
    }), storage);
    await advance(client.page, 4000);
    await client.page.waitForFunction(() => document.querySelectorAll('.device-row').length === 2);
    const overflow = await client.page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
    assert.equal(overflow, false);
    await client.page.locator('#usb-card').screenshot({ path: join(RESULTS, `usb-card-client-${theme}.png`) });
  });
}

pageTest('technician: a re-render that changes the list keeps the focused button of the same device and the scroll', async (session) => {
  const many = Array.from({ length: 8 }, (_, i) => ({ busId: `1-${i + 2}`, name: `Leitor ${i + 2}`, vid: '04e8', pid: '6860', eligible: true, blockedReason: '' }));
  const { page, host } = await openMain(session, { replies: readyTechnician({ list_remote_usb_devices: reply.resolve(many) }) });
  await page.waitForFunction(() => document.querySelectorAll('.device-row').length === 8);
  await page.evaluate(() => {
    const list = document.getElementById('device-list');
    list.style.maxHeight = '120px';
    list.scrollTop = 60;
    document.querySelector('.device-action[data-usb-id="1-5"]').focus();
  });
  const scroll = await page.evaluate(() => document.getElementById('device-list').scrollTop);
  await host.setReply('list_remote_usb_devices', reply.resolve([...many, { ...many[0], busId: '1-10', name: 'Novo' }]));
  await advance(page, 4000);
  await page.waitForFunction(() => document.querySelectorAll('.device-row').length === 9);
  const after = await page.evaluate(() => ({
    focused: document.activeElement?.dataset.usbId ?? null,
    scroll: document.getElementById('device-list').scrollTop,
  }));
  assert.deepEqual(after, { focused: '1-5', scroll });
});

pageTest('technician: "Cancelar" detaches the port the program reports now, though the row was drawn with another', async (session) => {
  const at = (port) => ({ status: 'idle', shares: [], attachments: [{ busId: '1-3', port, verified: true }], message: '' });
  const { page, host } = await openMain(session, {
    replies: readyTechnician({ usbip_status: reply.resolve(at(1)), detach_usb_device: reply.hold() }),
  });
  await page.waitForFunction(() => document.querySelector('.device-action span')?.textContent === 'Cancelar');
  const drawn = await page.locator('#device-list').innerHTML();
  await nextAnswer(page, host, 'usbip_status', at(7), 4000);
  assert.equal(await page.locator('#device-list').innerHTML(), drawn, 'the port is not part of the row');
  await page.click('.device-action');
  assert.deepEqual(await host.waitForCall('detach_usb_device'), { port: 7 });
});

const focusedUsbId = (page) => page.evaluate(() => document.activeElement?.dataset.usbId ?? document.activeElement?.tagName);

pageTest('technician: the keyboard keeps its place on a row whose action runs, and the action cannot start twice', async (session) => {
  const other = { ...REMOTE, busId: '1-4', name: 'Teclado' };
  const { page, host } = await openMain(session, {
    replies: readyTechnician({ list_remote_usb_devices: reply.resolve([REMOTE, other]), attach_usb_device: reply.hold() }),
  });
  await page.waitForSelector('.device-action[data-usb-id="1-3"]:not([disabled])');
  await page.focus('#device-search');
  await tabTo(page, '.device-action[data-usb-id="1-3"]');
  await page.keyboard.press('Enter');
  assert.deepEqual(await host.waitForCall('attach_usb_device'), { busId: '1-3' });
  await page.waitForFunction(() => document.querySelector('.device-action[data-usb-id="1-3"] span')?.textContent === 'Conectando…');
  assert.equal(await focusedUsbId(page), '1-3');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Space');
  await advance(page, 0);
  assert.equal(await host.callCount('attach_usb_device'), 1);

  await host.setReply('usbip_status', reply.resolve({ status: 'idle', shares: [], attachments: [{ busId: '1-3', port: 2, verified: true }], message: '' }));
  await host.settleResolve('attach_usb_device', { status: 'idle', shares: [], attachments: [{ busId: '1-3', port: 2, verified: true }], message: '' });
  await page.waitForFunction(() => document.querySelector('.device-action[data-usb-id="1-3"] span')?.textContent === 'Cancelar');
  assert.equal(await focusedUsbId(page), '1-3');
  assert.equal(await page.locator('.device-action[data-usb-id="1-3"]').getAttribute('aria-disabled'), null);
  await page.keyboard.press('Shift+Tab');
  assert.equal(await page.evaluate(() => document.activeElement?.dataset.deviceId), '1-3', 'Tab goes on from the row');
});
