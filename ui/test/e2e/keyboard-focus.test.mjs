// Buttons of the main page and the remote viewer pressed from the keyboard alone keep the focus
// while the operation they started runs: the button is held, inert to a second press, and stays
// focused when the operation ends.
import assert from 'node:assert/strict';
import { pageHarness } from '../support/harness.mjs';
import { focusedId, tabTo } from '../support/keyboard.mjs';
import {
  advance, environment, idleUsb, openMain, sessionStatus, signedOut, technicianReplies,
} from '../support/main-page.mjs';
import { reply } from '../support/mock-host.mjs';
import { openViewer, showFrame } from '../support/viewer-page.mjs';

const pageTest = pageHarness();

const READY = sessionStatus({ status: 'approved', networkReady: true, vpnStatus: 'connected', peerLabel: 'Loja Centro' });

// Each case: the page's replies, what the keyboard does before reaching the button, the button
// and the command it starts.
const CASES = [
  {
    name: 'the technician\'s "Checar atualização"',
    replies: () => technicianReplies({ check_for_update: reply.resolve({ status: 'up_to_date', version: null }) }),
    button: '#check-update',
    command: 'check_for_update',
  },
  {
    name: 'the technician\'s "Enviar relatório"',
    replies: () => technicianReplies(),
    button: '#send-diagnostics',
    command: 'send_diagnostics_report',
  },
  {
    name: 'the technician\'s "Gerar código OTP"',
    replies: () => technicianReplies(),
    before: async (page) => {
      await tabTo(page, '.connection-modes [data-view="remote"]');
      await page.keyboard.press('Enter');
      await page.waitForSelector('#generate-remote-code');
    },
    button: '#generate-remote-code',
    command: 'create_remote_network',
  },
  {
    name: 'the technician\'s USB refresh',
    replies: () => technicianReplies({ get_session_status: reply.resolve(READY), list_remote_usb_devices: reply.resolve([]) }),
    before: (page) => page.waitForSelector('#usb-card:not([hidden])'),
    button: '#refresh-devices',
    command: 'list_remote_usb_devices',
  },
  {
    name: 'the sign-in\'s "Entrar"',
    replies: () => technicianReplies({ auth_status: reply.resolve(signedOut()) }),
    before: async (page) => {
      await tabTo(page, '#auth-email');
      await page.keyboard.type('ana@oficina.com.br');
      await tabTo(page, '#auth-password');
      await page.keyboard.type('senha-da-ana');
    },
    button: '#auth-submit',
    command: 'auth_login',
  },
  {
    name: 'the customer\'s "Encerrar acesso remoto"',
    replies: () => ({
      get_environment: reply.resolve(environment({ role: 'client' })),
      get_session_status: reply.resolve(sessionStatus({ mode: 'remote', status: 'approved', networkReady: true, vpnStatus: 'connected' })),
      usbip_status: reply.resolve(idleUsb()),
      remote_start: reply.resolve(null),
      remote_status: reply.resolve(null),
      saved_grants_list: reply.resolve([]),
    }),
    before: (page) => page.waitForSelector('#remote-end:not([hidden])'),
    button: '#remote-end',
    command: 'end_session',
  },
  ...[
    ['the viewer\'s "Tela escura"', '#stream-privacy', 'remote_set_privacy'],
    ['the viewer\'s "Copiar"', '#remote-copy', 'remote_clipboard_copy'],
    ['the viewer\'s "Encerrar acesso remoto"', '#remote-close', 'remote_window_close'],
  ].map(([name, button, command]) => ({
    name,
    open: async (session) => {
      const opened = await openViewer(session);
      await showFrame(opened);
      return opened;
    },
    before: (page) => page.focus('#remote-fullscreen'),
    button,
    command,
  })),
];

// How the held control looks faded once its transitions are over: at 55 % opacity, or (the main
// page, whose focus ring must stay whole) under a veil of 45 %.
function heldLook(page, selector) {
  return page.evaluate((selector) => {
    const control = document.querySelector(selector);
    control.style.transition = 'none';
    const { opacity } = getComputedStyle(control);
    const veil = getComputedStyle(control, '::after');
    control.style.transition = '';
    if (opacity === '0.55') return 'faded';
    return opacity === '1' && veil.content !== 'none' && veil.opacity === '0.45' ? 'faded' : `opacity ${opacity}`;
  }, selector);
}

for (const { name, open, replies, before, button, command } of CASES) {
  pageTest(`${name} keeps the keyboard focus while its operation runs`, async (session) => {
    const { page, host } = open ? await open(session) : await openMain(session, { replies: replies() });
    await advance(page, 0);
    await before?.(page);
    await host.setReply(command, reply.hold());
    await tabTo(page, button);
    const calls = await host.callCount(command);
    await page.keyboard.press('Enter');
    await host.waitForCall(command, calls + 1);
    await advance(page, 0);
    const id = button.slice(1);
    assert.equal(await focusedId(page), id);
    assert.equal(await page.locator(button).getAttribute('aria-disabled'), 'true');
    assert.equal(await heldLook(page, button), 'faded', 'a held button looks disabled');
    await page.keyboard.press('Enter');
    await advance(page, 0);
    assert.equal(await host.callCount(command), calls + 1, 'a held button starts nothing');

    await host.settleReject(command, 'Falha de teste.');
    await page.waitForFunction((selector) => document.querySelector(selector)?.getAttribute('aria-disabled') !== 'true', button);
    assert.equal(await focusedId(page), id);
  });
}

pageTest('a mode button pressed from the keyboard keeps the focus on the rebuilt screen', async (session) => {
  const { page } = await openMain(session);
  const focusedView = () => page.evaluate(() => document.activeElement?.dataset.view ?? document.activeElement?.tagName);
  await tabTo(page, '.connection-modes [data-view="remote"]');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#remote-session');
  assert.equal(await focusedView(page), 'remote');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focusedView(page), 'usb');
  await page.keyboard.press('Space');
  await page.waitForSelector('#access-card');
  assert.equal(await focusedView(page), 'usb');
});
