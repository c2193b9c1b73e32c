// The looks of the saved machines, the settings dialog, the update and report controls and the
// footer in Chromium under the page clock, in both themes: no element keeps the browser's default
// look (its computed style differs from the one it has without its own rules, and a button
// holding an icon lays it out in a row), pictures of each state are saved where the screen
// pictures go, and long names without spaces leave every row's action on the card at 900 px.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { RESULTS, pageHarness } from '../support/harness.mjs';
import {
  START_SECONDS, WINDOW, advance, clientEditionReplies, environment, idleUsb, openMain, sessionStatus, technicianReplies,
} from '../support/main-page.mjs';
import { reply } from '../support/mock-host.mjs';

const pageTest = pageHarness();

const CLIENT_WINDOW = { width: 680, height: 660 };
const NARROW = { width: 900, height: 760 };
const REFERENCE = '0123456789abcdef0123456789abcdef';
const LONG_NAME = 'Servidor-da-recepcao-principal-da-loja-centro-2o-andar-sala-07-bancada-de-testes-numero-3-leitor-fiscal';

const machines = () => [
  { id: 'a'.repeat(32), name: 'Sala um', online: true, busy: false, lastSeen: START_SECONDS - 60 },
  { id: 'b'.repeat(32), name: 'Recepção', online: true, busy: true, lastSeen: START_SECONDS - 3600 },
  { id: 'c'.repeat(32), name: 'Estoque', online: false, busy: false, lastSeen: 0 },
];

// What each checked element is, and how many of its ancestors carry the rules that shape it
// (an input styled as ".search-field input" loses them when its field loses its class).
const SAVED_PARTS = [
  ['.dashboard-saved', 0], ['.saved-tools', 0], ['.search-field', 0], ['#saved-search', 1], ['#refresh-saved', 0],
  ['.add-saved', 0], ['.saved-machines-head', 0], ['.saved-machines-head h3', 2], ['.saved-machines-head p', 2],
];
const ROW_PARTS = [
  ['.saved-machine-row', 0], ['.saved-machine-icon', 0], ['.saved-machine-copy strong', 1], ['.saved-machine-type', 0],
  ['.saved-status-pill', 0], ['.saved-status-pill .dot', 1], ['.saved-last-seen', 0], ['.saved-machine-actions', 0],
  ['[data-connect-machine]', 0], ['.saved-row-menu', 0], ['.saved-row-menu summary', 1],
];
const MENU_PARTS = [['.saved-row-menu-panel', 0], ['.saved-row-menu-panel button', 1]];
const EMPTY_PARTS = [['.saved-machines-empty', 0]];
const SETTINGS_PARTS = [
  ['.dashboard-settings', 0], ['.dashboard-settings h2', 1], ['#check-status', 0], ['.settings-card', 0],
  ['.settings-card h3', 1], ['.settings-item', 0], ['.settings-item dt', 1], ['.settings-item dd', 1],
];
const DIALOG_PARTS = [
  ['.saved-access-modal', 0], ['.modal-device-icon', 0], ['#saved-machine-name', 0], ['.saved-modal-actions', 0],
];
const FOOTER_PARTS = [['#check-update', 0], ['#send-diagnostics', 0], ['.footer-actions', 0]];
const BANNER_PARTS = [['.update-banner', 0], ['.update-button', 0], ['.update-status', 0]];
const REPORT_PARTS = [['.report-status', 0]];

// The selectors (with their ancestor counts) whose elements look as without their own rules, or,
// for buttons holding an icon, do not lay the icon out in a row. Every selector must match.
function defaultLooking(page, parts) {
  return page.evaluate((entries) => {
    const LOOK = [
      'display', 'position', 'padding-top', 'padding-right', 'padding-bottom', 'padding-left', 'margin-top',
      'margin-right', 'margin-bottom', 'margin-left', 'border-top-width', 'border-top-style', 'border-top-color',
      'border-right-width', 'border-bottom-width', 'border-bottom-style', 'border-top-left-radius',
      'background-color', 'background-image', 'box-shadow', 'color', 'font-size', 'font-weight', 'gap',
      'grid-template-columns', 'align-items', 'justify-content', 'overflow-x', 'text-overflow', 'white-space',
      'list-style-type', 'min-width', 'min-height', 'width', 'height', 'opacity',
    ];
    const look = (element) => {
      const style = getComputedStyle(element);
      return LOOK.map((name) => style.getPropertyValue(name)).join('|');
    };
    // The element's look without the class and id of itself and of the ancestors that shape it.
    const bare = (element, depth) => {
      const chain = [element];
      for (let i = 0; i < depth; i += 1) chain.push(chain[chain.length - 1].parentElement);
      const saved = chain.map((node) => [node, node.getAttribute('class'), node.getAttribute('id')]);
      for (const [node] of saved) {
        node.removeAttribute('class');
        node.removeAttribute('id');
      }
      const result = look(element);
      for (const [node, className, id] of saved) {
        if (className !== null) node.setAttribute('class', className);
        if (id !== null) node.setAttribute('id', id);
      }
      return result;
    };
    const faults = [];
    for (const [selector, depth] of entries) {
      const elements = [...document.querySelectorAll(selector)];
      if (elements.length === 0) faults.push(`${selector}: none on the page`);
      for (const element of elements) {
        if (look(element) === bare(element, depth)) faults.push(`${selector}: the browser's default look`);
        const display = getComputedStyle(element).display;
        if (element.matches('button, summary') && element.querySelector('svg') && !/flex|grid/.test(display)) {
          faults.push(`${selector}: its icon stands on the text's baseline (${display})`);
        }
        if (element.matches('summary') && display === 'list-item') faults.push(`${selector}: the default marker`);
      }
    }
    return [...new Set(faults)];
  }, parts);
}

async function picture(page, name, target = null) {
  await page.evaluate(async () => {
    await document.fonts.ready;
    await Promise.all([...document.images].map((image) => image.decode().catch(() => {})));
  });
  assert.equal(await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth), false, `${name}: the page overflows`);
  await mkdir(RESULTS, { recursive: true });
  const path = join(RESULTS, `${name}.png`);
  if (target) await page.locator(target).screenshot({ path });
  else await page.screenshot({ path });
}

// Brings an element into the main area's view, so a picture of the window shows it.
const reveal = (page, selector) =>
  page.evaluate((target) => document.querySelector(target).scrollIntoView({ block: 'end' }), selector);

// Elements of `selector` whose box ends beyond the right edge of the element they belong to.
function outside(page, selector, container) {
  return page.evaluate(([target, holder]) =>
    [...document.querySelectorAll(target)]
      .filter((element) => element.getBoundingClientRect().right > element.closest(holder).getBoundingClientRect().right + 0.5)
      .map((element) => element.outerHTML.slice(0, 80)), [selector, container]);
}

async function openDashboard(session, theme, list, overrides = {}, viewport = WINDOW) {
  const opened = await openMain(session, {
    replies: technicianReplies({
      saved_machines_list: reply.resolve(list),
      check_for_update: reply.resolve({ status: 'up_to_date', version: null }),
      ...overrides,
    }),
    storage: { 'kivo-theme': theme },
    viewport,
  });
  await opened.page.waitForFunction(() => document.querySelector('.saved-machine-row, .saved-machines-empty:not(:empty)'));
  await opened.page.waitForFunction(() => !document.querySelector('.saved-machines-empty')?.textContent.includes('Consultando'));
  return opened;
}

for (const theme of ['light', 'dark']) {
  pageTest(`saved machines: the empty card, every presence, the row menu and the rename dialog in the ${theme} theme`, async (session) => {
    const empty = await openDashboard(session, theme, []);
    await reveal(empty.page, '.dashboard-saved');
    assert.deepEqual(await defaultLooking(empty.page, [...SAVED_PARTS, ...EMPTY_PARTS]), []);
    await picture(empty.page, `saved-empty-${theme}`);

    const { page } = await openDashboard(session, theme, machines());
    await reveal(page, '.dashboard-saved');
    assert.deepEqual(await defaultLooking(page, [...SAVED_PARTS, ...ROW_PARTS]), []);
    const pills = await page.evaluate(() =>
      [...document.querySelectorAll('.saved-status-pill')].map((pill) => [pill.textContent, getComputedStyle(pill).color]));
    const colours = theme === 'light'
      ? ['rgb(21, 159, 103)', 'rgb(179, 120, 39)', 'rgb(139, 124, 175)']
      : ['rgb(104, 219, 160)', 'rgb(224, 177, 93)', 'rgb(182, 160, 209)'];
    assert.deepEqual(pills, [['Online', colours[0]], ['Em atendimento', colours[1]], ['Offline', colours[2]]]);
    // Every column's text is whole in its column: nothing runs into its neighbour.
    const clipped = await page.evaluate(() =>
      [...document.querySelectorAll('.saved-machine-type, .saved-status-pill, .saved-last-seen, .saved-machine-actions')]
        .filter((cell) => cell.scrollWidth > cell.clientWidth || cell.getBoundingClientRect().right > cell.nextElementSibling?.getBoundingClientRect().left)
        .map((cell) => cell.textContent));
    assert.deepEqual(clipped, []);
    await picture(page, `saved-machines-${theme}`);

    await page.locator('.saved-row-menu summary').nth(2).click();
    assert.deepEqual(await defaultLooking(page, MENU_PARTS), []);
    await reveal(page, '.saved-machine-row:nth-of-type(3) .saved-row-menu-panel');
    await picture(page, `saved-row-menu-${theme}`);

    await page.locator('[data-rename-machine]').nth(2).click();
    await page.waitForSelector('#saved-machine-name');
    assert.deepEqual(await defaultLooking(page, DIALOG_PARTS), []);
    await picture(page, `saved-rename-dialog-${theme}`);
  });

  pageTest(`the settings dialog in the ${theme} theme`, async (session) => {
    const { page, host } = await openDashboard(session, theme, machines());
    await page.click('#open-settings');
    await host.waitForCall('server_status');
    await page.waitForFunction(() => document.getElementById('diagnostic-server')?.textContent === 'Conectado');
    assert.deepEqual(await defaultLooking(page, SETTINGS_PARTS), []);
    await picture(page, `settings-${theme}`);
  });

  pageTest(`the footer: the update banner, a report sent and one failed, on both editions, in the ${theme} theme`, async (session) => {
    const { page, host } = await openDashboard(session, theme, machines(), {
      check_for_update: reply.resolve({ status: 'ready', version: '0.3.0' }),
      send_diagnostics_report: reply.resolve(REFERENCE),
    });
    await page.waitForSelector('#update-banner:not([hidden])');
    assert.deepEqual(await defaultLooking(page, [...FOOTER_PARTS, ...BANNER_PARTS]), []);
    await picture(page, `footer-update-banner-${theme}`, '.app-footer');

    await page.click('#send-diagnostics');
    await page.waitForFunction((reference) => document.getElementById('report-status').textContent === `Relatório: ${reference}`, REFERENCE);
    assert.equal(await page.getAttribute('#report-status', 'title'), REFERENCE);
    assert.deepEqual(await defaultLooking(page, REPORT_PARTS), []);
    await picture(page, `footer-report-sent-${theme}`, '.app-footer');
    // The toast's 15 s pass before the next picture.
    await advance(page, 15_000);

    await host.setReply('send_diagnostics_report', reply.reject('O servidor de relatórios não respondeu.'));
    await page.click('#send-diagnostics');
    await page.waitForSelector('#report-status.error');
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('report-status')).color),
      theme === 'light' ? 'rgb(194, 47, 47)' : 'rgb(255, 144, 144)');
    await picture(page, `footer-report-failed-${theme}`, '.app-footer');

    const client = await openMain(session, {
      replies: clientEditionReplies({ check_for_update: reply.resolve({ status: 'up_to_date', version: null }) }),
      viewport: CLIENT_WINDOW,
      storage: { 'kivo-theme': theme },
    });
    await client.page.waitForSelector('.client-shell');
    await client.page.click('#check-update');
    await client.page.waitForFunction(() => document.getElementById('update-status').textContent === 'Você está atualizado.');
    assert.deepEqual(await defaultLooking(client.page, [...FOOTER_PARTS, ['.update-status', 0]]), []);
    await picture(client.page, `footer-client-${theme}`, '.app-footer');
  });
}

pageTest('long names without spaces end in an ellipsis with the whole name as tooltip, and every action stays on its card at 900 px', async (session) => {
  const list = [{ ...machines()[0], name: LONG_NAME }, ...machines().slice(1)];
  const device = { busId: '1-3', name: `Leitor-${LONG_NAME}`, vid: '04e8', pid: '6860', eligible: true, blockedReason: '' };
  const { page } = await openDashboard(session, 'light', list, {
    get_session_status: reply.resolve(sessionStatus({ status: 'approved', networkReady: true, vpnStatus: 'connected', peerLabel: LONG_NAME })),
    usbip_status: reply.resolve(idleUsb()),
    usbip_environment: reply.resolve({ serverAvailable: false, clientAvailable: true }),
    list_remote_usb_devices: reply.resolve([device]),
  }, NARROW);
  await page.waitForSelector('.device-row');
  assert.deepEqual(await outside(page, '.device-action', '.usb-card'), []);
  assert.deepEqual(await outside(page, '.device-action', '.device-row'), []);
  assert.deepEqual(await outside(page, '[data-connect-machine], .saved-row-menu', '.dashboard-saved'), []);
  assert.deepEqual(await outside(page, '.saved-machine-row', '.dashboard-saved'), []);

  assert.deepEqual(await outside(page, '.link-peer span, .access-heading', '.access-card'), []);
  const names = await page.evaluate(() =>
    [...document.querySelectorAll('.access-heading, .link-peer span, .device-name, .saved-machine-copy strong')].map((name) => ({
      text: name.textContent,
      title: name.title,
      cut: name.scrollWidth > name.clientWidth && getComputedStyle(name).textOverflow === 'ellipsis',
    })));
  assert.deepEqual(names.filter((name) => name.text.includes(LONG_NAME)), [
    { text: LONG_NAME, title: LONG_NAME, cut: true },
    { text: LONG_NAME, title: LONG_NAME, cut: true },
    { text: `Leitor-${LONG_NAME}`, title: `Leitor-${LONG_NAME}`, cut: true },
    { text: LONG_NAME, title: LONG_NAME, cut: true },
  ]);
  // The action is reachable: the pointer at its middle meets it.
  for (const selector of ['.device-action', '[data-connect-machine="0"]']) {
    await page.locator(selector).scrollIntoViewIfNeeded();
    const hit = await page.evaluate((target) => {
      const button = document.querySelector(target);
      const box = button.getBoundingClientRect();
      return button.contains(document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2));
    }, selector);
    assert.equal(hit, true, selector);
  }
  await reveal(page, '#usb-card');
  await picture(page, 'long-names-usb-900');

  // The customer's card in its 680 px window: the same.
  const client = await openMain(session, {
    replies: technicianReplies({
      get_environment: reply.resolve(environment({ role: 'client', computerName: 'Caixa 2' })),
      get_session_status: reply.resolve(sessionStatus({ status: 'approved', networkReady: true, vpnStatus: 'connected', peerLabel: LONG_NAME })),
      usbip_environment: reply.resolve({ serverAvailable: true, clientAvailable: false }),
      list_exportable_devices: reply.resolve([{
        instanceId: 'USB\\VID_04E8&PID_6860\\R58M', busId: '1-3', description: `Leitor-${LONG_NAME}`, vid: '04e8', pid: '6860',
        shared: false, attached: false, eligible: true, owned: false, blockedReason: '',
      }]),
      saved_grants_list: reply.resolve([]),
    }),
    viewport: CLIENT_WINDOW,
  });
  await advance(client.page, 4000);
  await client.page.waitForSelector('.device-row');
  assert.deepEqual(await outside(client.page, '.device-action', '.device-row'), []);
  assert.equal(await client.page.getAttribute('.device-name', 'title'), `Leitor-${LONG_NAME}`);
  await reveal(client.page, '#usb-card');
  await picture(client.page, 'long-names-client-usb');
  await reveal(page, '.dashboard-saved');
  await picture(page, 'long-names-saved-900');
});
