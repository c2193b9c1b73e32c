// Every dialog of the main page in Chromium under the page clock, opened from the keyboard in both
// themes at the window sizes of its edition: it is drawn by the page's own rules (a close button
// at the top right that is not the browser's button, no bare icon, at most 480 px wide with 28 px
// padding), it takes the focus, it stays the only dialog and keeps the focus when the pointer
// presses the title bar above its backdrop (whose window buttons still work), Tab and Shift+Tab
// keep the focus inside it, and Escape closes it and gives the focus back to the control that
// opened it.
import assert from 'node:assert/strict';
import { pageHarness } from '../support/harness.mjs';
import { tabTo } from '../support/keyboard.mjs';
import {
  START_SECONDS, advance, environment, idleUsb, openMain, sessionStatus, technicianReplies,
} from '../support/main-page.mjs';
import { reply } from '../support/mock-host.mjs';
import { CUSTOMER_WINDOWS, TECHNICIAN_WINDOWS, THEMES, savePicture } from '../support/pictures.mjs';

const pageTest = pageHarness();

const READY = sessionStatus({ status: 'approved', networkReady: true, vpnStatus: 'connected', peerLabel: 'Loja Centro' });
const MACHINES = [
  { id: 'a'.repeat(32), name: 'Sala um', online: true, busy: false, lastSeen: START_SECONDS - 60 },
  { id: 'b'.repeat(32), name: 'Recepção', online: false, busy: false, lastSeen: 0 },
];
const GRANT = {
  id: 'f'.repeat(32), name: 'PC', technicianName: 'Ana', createdAt: 1, currentSession: false,
  backgroundReady: true, message: null, revocationPending: false,
};
const MENU = '.saved-machine-row:nth-of-type(2) .saved-row-menu';

const technician = (overrides = {}) => technicianReplies({ saved_machines_list: reply.resolve(MACHINES), ...overrides });
const customer = () => ({
  get_environment: reply.resolve(environment({ role: 'client' })),
  get_session_status: reply.resolve(null),
  usbip_status: reply.resolve(idleUsb()),
  saved_grants_list: reply.resolve([GRANT]),
});

// Opens the row menu from the keyboard and presses its item.
async function fromRowMenu(page, item) {
  await page.waitForSelector(MENU);
  await tabTo(page, `${MENU} summary`, 60);
  await page.keyboard.press('Enter');
  await tabTo(page, `${MENU} ${item}`);
  await page.keyboard.press('Enter');
}

// Each dialog: its name, the edition's windows, the replies, how the keyboard opens it and the
// control that opens it (which has the focus again after Escape).
const DIALOGS = [
  {
    name: 'settings', windows: TECHNICIAN_WINDOWS, replies: technician, opener: '#open-settings',
    open: async (page) => { await tabTo(page, '#open-settings'); await page.keyboard.press('Enter'); },
  },
  {
    name: 'rename', windows: TECHNICIAN_WINDOWS, replies: technician, opener: `${MENU} summary`,
    open: (page) => fromRowMenu(page, '[data-rename-machine]'),
  },
  {
    name: 'remove', windows: TECHNICIAN_WINDOWS, replies: technician, opener: `${MENU} summary`,
    open: (page) => fromRowMenu(page, '[data-forget-machine]'),
  },
  {
    name: 'usb-details',
    windows: TECHNICIAN_WINDOWS,
    replies: () => technician({
      get_session_status: reply.resolve(READY),
      usbip_environment: reply.resolve({ serverAvailable: false, clientAvailable: true }),
      list_remote_usb_devices: reply.resolve([{ busId: '1-3', name: 'Leitor fiscal', vid: '04e8', pid: '6860', eligible: true, blockedReason: '' }]),
    }),
    opener: '.device-info',
    open: async (page) => {
      await page.waitForSelector('.device-info');
      await tabTo(page, '.device-info', 60);
      await page.keyboard.press('Enter');
    },
  },
  {
    name: 'grant', windows: CUSTOMER_WINDOWS, replies: customer, opener: '#allow-saved-access',
    open: async (page) => {
      await page.waitForSelector('#allow-saved-access');
      await tabTo(page, '#allow-saved-access');
      await page.keyboard.press('Space');
    },
  },
  {
    name: 'revoke', windows: CUSTOMER_WINDOWS, replies: customer, opener: '[data-revoke-grant]',
    open: async (page) => {
      await page.waitForSelector('[data-revoke-grant]');
      await tabTo(page, '[data-revoke-grant]');
      await page.keyboard.press('Enter');
    },
  },
];

// What is wrong with the open dialog's looks.
function lookFaults(page) {
  return page.evaluate(() => {
    const dialog = document.querySelector('.modal');
    const box = dialog.getBoundingClientRect();
    const style = getComputedStyle(dialog);
    const faults = [];
    if (box.width > 480.5) faults.push(`${box.width} px wide`);
    if (style.paddingTop !== '28px' || style.paddingLeft !== '28px') faults.push(`padding ${style.padding}`);
    const close = dialog.querySelector('button[aria-label^="Fechar"]');
    const closeBox = close.getBoundingClientRect();
    const closeStyle = getComputedStyle(close);
    if (box.right - closeBox.right > 28.5 || closeBox.top - box.top > 28.5) {
      faults.push(`close button at ${closeBox.left - box.left},${closeBox.top - box.top} of ${box.width}`);
    }
    if (closeStyle.borderTopLeftRadius === '0px' || closeStyle.backgroundColor === 'rgb(239, 239, 239)' || closeStyle.borderTopStyle === 'outset') {
      faults.push(`the browser's close button (${closeStyle.backgroundColor}, ${closeStyle.borderTopStyle}, ${closeStyle.borderTopLeftRadius})`);
    }
    for (const icon of dialog.querySelectorAll(':scope > svg')) {
      if (getComputedStyle(icon).backgroundColor === 'rgba(0, 0, 0, 0)') faults.push('a bare icon');
    }
    return faults;
  });
}

const focusInside = (page) => page.evaluate(() => document.querySelector('.modal')?.contains(document.activeElement) ?? false);

const shownDialogs = (page) =>
  page.evaluate(() => [...document.querySelectorAll('[role="dialog"]')].filter((dialog) => dialog.getClientRects().length > 0).length);

// Presses the middle of the first element the selector names with the pointer, wherever the page
// sends that press.
async function pressAt(page, selector) {
  const box = await page.locator(selector).first().boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
}

for (const { name, windows, replies, open, opener } of DIALOGS) {
  for (const theme of THEMES) {
    for (const viewport of windows) {
      pageTest(`the ${name} dialog: looks, alone under the title bar, Tab kept inside, Escape back to its opener (${theme}, ${viewport.width}x${viewport.height})`, async (session) => {
        const { page, host } = await openMain(session, { replies: replies(), viewport, storage: { 'kivo-theme': theme } });
        await advance(page, 0);
        await open(page);
        await page.waitForSelector('.modal');
        assert.equal(await focusInside(page), true, 'the dialog takes the focus');
        assert.deepEqual(await lookFaults(page), []);
        await savePicture(page, `dialog-${name}`, theme);

        // The title bar's first page control (the technician's settings, the customer's theme)
        // opens nothing over the dialog; the window's own buttons still work.
        const focused = await page.evaluate(() => document.activeElement.outerHTML);
        await pressAt(page, '.window-theme button');
        await pressAt(page, '#window-minimize');
        await advance(page, 0);
        assert.equal(await shownDialogs(page), 1, 'one dialog at a time');
        assert.equal(await page.evaluate(() => document.activeElement.outerHTML), focused, 'the dialog keeps the focus');
        assert.deepEqual(await host.windowCalls(), ['minimize']);

        const stops = await page.evaluate(() => document.querySelector('.modal').querySelectorAll('button, input').length);
        for (const key of ['Tab', 'Shift+Tab']) {
          for (let i = 0; i < stops + 2; i += 1) {
            await page.keyboard.press(key);
            assert.equal(await focusInside(page), true, `${key} number ${i + 1} leaves the dialog`);
          }
        }
        await page.keyboard.press('Escape');
        assert.equal(await shownDialogs(page), 0, 'Escape closes the dialog');
        assert.equal(await page.evaluate((wanted) => document.activeElement === document.querySelector(wanted), opener), true,
          `the focus is on ${await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 60))}, not on its opener`);
      });
    }
  }
}

// Enter in a field sends what the field holds, in every form of the main page: each case names
// the edition's replies, how the field is reached, the field, what is typed and the call expected.
const ENTER_CASES = [
  {
    name: 'the sign-in\'s password',
    replies: () => technicianReplies({ auth_status: reply.resolve({ status: 'signed_out', code: null, message: null, technician: null, sessionExpiresAt: null }) }),
    before: async (page) => {
      await page.fill('#auth-email', 'ana@oficina.com.br');
    },
    field: '#auth-password', text: 'senha-da-ana', command: 'auth_login',
  },
  { name: 'the customer\'s code', replies: customer, field: '#connection-code', text: '12345', command: 'join_network', args: { code: '12345' } },
  {
    name: 'the rename dialog\'s name',
    replies: technician,
    before: (page) => fromRowMenu(page, '[data-rename-machine]'),
    field: '#saved-machine-name', text: 'Depósito', command: 'saved_machine_rename', args: { id: MACHINES[1].id, name: 'Depósito' },
  },
];

for (const { name, replies, before, field, text, command, args } of ENTER_CASES) {
  pageTest(`Enter in ${name} sends it`, async (session) => {
    const { page, host } = await openMain(session, { replies: replies() });
    await advance(page, 0);
    await before?.(page);
    await page.waitForSelector(field);
    await page.fill(field, '');
    await page.focus(field);
    await page.keyboard.type(text);
    await host.setReply(command, reply.hold());
    await page.keyboard.press('Enter');
    const sent = await host.waitForCall(command);
    if (args) assert.deepEqual(sent, args);
  });
}
