// The keyboard focus after an operation started from the keyboard redraws or hides the control it
// was started from, in Chromium under the page clock: while it runs the focus waits on the control
// or on the card that shows its progress, a success lands on the first control of the card that
// now shows, a failure on the control (or field) the operation was started from; a change
// confirmed in a dialog that took the opener's row away lands on the nearest control that still
// shows; it never falls to the page.
import assert from 'node:assert/strict';
import { pageHarness } from '../support/harness.mjs';
import { tabTo } from '../support/keyboard.mjs';
import {
  START_SECONDS, activeAuth, advance, environment, idleUsb, openMain, sessionStatus, signedOut, technicianReplies,
} from '../support/main-page.mjs';
import { reply } from '../support/mock-host.mjs';
import { CUSTOMER_WINDOWS, TECHNICIAN_WINDOWS, THEMES, savePicture } from '../support/pictures.mjs';

const pageTest = pageHarness();

const customer = () => ({
  get_environment: reply.resolve(environment({ role: 'client' })),
  get_session_status: reply.resolve(null),
  usbip_status: reply.resolve(idleUsb()),
  usbip_environment: reply.resolve({ serverAvailable: true, clientAvailable: false }),
  list_exportable_devices: reply.resolve([]),
  saved_grants_list: reply.resolve([]),
});
const JOINED = sessionStatus({ status: 'approved', peerLabel: 'Oficina da Ana', vpnStatus: 'connecting' });

// The customer types the code in the field and presses Enter.
async function enterCode(page) {
  await page.waitForSelector('#connection-code');
  await page.focus('#connection-code');
  await page.keyboard.type('12345');
  await page.keyboard.press('Enter');
}

async function generateCode(page) {
  await tabTo(page, '#generate-code', 40);
  await page.keyboard.press('Enter');
}

// The technician signs in with Enter in the password field; the account check then confirms.
async function signInWithEnter(page, host) {
  await page.focus('#auth-email');
  await page.keyboard.type('ana@oficina.com.br');
  await tabTo(page, '#auth-password');
  await page.keyboard.type('senha-da-ana');
  await host.setReply('auth_status', reply.resolve(activeAuth()));
  await page.keyboard.press('Enter');
}

// Each case: the edition's windows and replies, the command and its answer, what the keyboard
// does, where the focus waits while the command runs, the screen that shows once it ended and
// where the focus must be then.
const CASES = [
  {
    name: 'the technician\'s "Gerar código OTP" succeeding', windows: TECHNICIAN_WINDOWS, replies: technicianReplies,
    command: 'create_network', answer: reply.resolve(sessionStatus({ code: '12345' })), press: generateCode,
    waiting: '#generate-code', expected: '#access-content :is(button, a[href])',
  },
  {
    name: 'the technician\'s "Gerar código OTP" failing', windows: TECHNICIAN_WINDOWS, replies: technicianReplies,
    command: 'create_network', answer: reply.reject('O servidor não respondeu.'), press: generateCode,
    waiting: '#generate-code', expected: '#generate-code',
  },
  {
    name: 'the customer\'s code succeeding', windows: CUSTOMER_WINDOWS, replies: customer,
    command: 'join_network', answer: reply.resolve(JOINED), press: enterCode,
    waiting: '#client-session-card', expected: '#main :is(button, input, summary, a[href])',
  },
  {
    name: 'the customer\'s code failing', windows: CUSTOMER_WINDOWS, replies: customer,
    command: 'join_network', answer: reply.reject('Código inválido ou expirado.'), press: enterCode,
    waiting: '#client-session-card', expected: '#connection-code',
  },
  {
    name: 'the technician\'s sign-in with Enter', windows: TECHNICIAN_WINDOWS,
    replies: () => technicianReplies({ auth_status: reply.resolve(signedOut()) }),
    command: 'auth_login', answer: reply.resolve(activeAuth()), press: signInWithEnter,
    waiting: '#auth-password', screen: '#main', expected: '#main :is(button, input, summary, a[href])',
  },
];

// The focused element must be the first shown control that the selector names.
function focusPlace(page, expected) {
  return page.evaluate((selector) => {
    const active = document.activeElement;
    const first = [...document.querySelectorAll(selector)].find((element) => element.getClientRects().length > 0 && !element.disabled);
    return {
      focused: active === document.body ? 'the page' : active.outerHTML.slice(0, 70),
      first: first?.outerHTML.slice(0, 70) ?? 'none',
      visible: active !== document.body && active.matches(':focus-visible'),
    };
  }, expected);
}

for (const { name, windows, replies, command, answer, press, waiting, screen, expected } of CASES) {
  for (const theme of THEMES) {
    for (const viewport of windows) {
      pageTest(`${name} leaves the focus on a control (${theme}, ${viewport.width}x${viewport.height})`, async (session) => {
        const { page, host } = await openMain(session, { replies: replies(), viewport, storage: { 'kivo-theme': theme } });
        await advance(page, 0);
        await host.setReply(command, reply.hold());
        await press(page, host);
        await host.waitForCall(command);
        await advance(page, 0);
        const waited = await focusPlace(page, waiting);
        assert.equal(waited.focused, waited.first, 'while it runs');
        assert.equal(waited.visible, true, 'the focus shows while it runs');
        if (answer.kind === 'reject') await host.settleReject(command, answer.sentence);
        else await host.settleResolve(command, answer.value);
        await page.waitForFunction(() => !document.querySelector('[aria-busy="true"]:is(#generate-code, #auth-submit)'));
        if (screen) await page.waitForSelector(screen);
        await advance(page, 0);
        const place = await focusPlace(page, expected);
        assert.equal(place.focused, place.first);
        assert.equal(place.visible, true, 'the focus shows');
        await savePicture(page, `focus-${command}-${answer.kind}`, theme);
      });
    }
  }
}

// The answer can come before the browser draws again: the code field the customer pressed Enter in
// is hidden by then but still holds the focus, which the next frame takes away from it.
pageTest('the customer\'s code answered before the next frame leaves the focus on a control', async (session) => {
  const [viewport] = CUSTOMER_WINDOWS;
  const { page, host } = await openMain(session, { replies: customer(), viewport });
  await advance(page, 0);
  await host.setReply('join_network', reply.hold());
  await page.waitForSelector('#connection-code');
  await page.focus('#connection-code');
  await page.keyboard.type('12345');
  // Enter and the answer in one task, with only promise callbacks between them: no frame runs.
  const answered = await page.evaluate(async (joined) => {
    document.getElementById('connect-form').requestSubmit();
    for (let turn = 0; turn < 200; turn += 1) {
      if (window.__kivoMock.settle('join_network', { kind: 'resolve', value: joined })) {
        for (let rest = 0; rest < 200; rest += 1) await Promise.resolve();
        return true;
      }
      await Promise.resolve();
    }
    return false;
  }, JOINED);
  assert.equal(answered, true, 'the join was asked for without a frame');
  await advance(page, 0);
  const place = await focusPlace(page, '#main :is(button, input, summary, a[href])');
  assert.equal(place.focused, place.first);
  assert.equal(place.visible, true, 'the focus shows');
});

const MACHINE_A = { id: 'a'.repeat(32), name: 'Sala um', online: true, busy: false, lastSeen: START_SECONDS - 60 };
const MACHINE_B = { id: 'b'.repeat(32), name: 'Recepção', online: false, busy: false, lastSeen: 0 };
const GRANT = {
  id: 'f'.repeat(32), name: 'PC', technicianName: 'Ana', createdAt: 1, currentSession: false,
  backgroundReady: true, message: null, revocationPending: false,
};

const shownDialogs = (page) =>
  page.evaluate(() => [...document.querySelectorAll('[role="dialog"]')].filter((dialog) => dialog.getClientRects().length > 0).length);

// The technician removes the saved machine at `index` from its row menu, all from the keyboard.
const removeMachine = (index) => async (page) => {
  const summary = `[data-menu-machine="${index}"]`;
  await page.waitForSelector(summary);
  await tabTo(page, summary, 60);
  await page.keyboard.press('Enter');
  await tabTo(page, `[data-forget-machine="${index}"]`);
  await page.keyboard.press('Enter');
};

async function revokeGrant(page) {
  await page.waitForSelector('[data-revoke-grant="0"]');
  await tabTo(page, '[data-revoke-grant="0"]', 40);
  await page.keyboard.press('Enter');
}

// Each case: the edition's windows and replies, the list command and what it reads after the
// change, how the keyboard opens the dialog, and the control that must have the focus once the
// confirmed change closed it.
const REMOVALS = [
  {
    name: 'removing the bottom one of two saved machines', windows: TECHNICIAN_WINDOWS,
    replies: () => technicianReplies({ saved_machines_list: reply.resolve([MACHINE_A, MACHINE_B]) }),
    list: 'saved_machines_list', after: [MACHINE_A], open: removeMachine(1), expected: '[data-menu-machine="0"]',
  },
  {
    name: 'removing the only saved machine', windows: TECHNICIAN_WINDOWS,
    replies: () => technicianReplies({ saved_machines_list: reply.resolve([MACHINE_B]) }),
    list: 'saved_machines_list', after: [], open: removeMachine(0), expected: '#add-saved',
  },
  {
    name: 'the customer revoking the only grant', windows: CUSTOMER_WINDOWS,
    replies: () => ({ ...customer(), saved_grants_list: reply.resolve([GRANT]) }),
    list: 'saved_grants_list', after: [], open: revokeGrant, expected: '#allow-saved-access',
  },
];

for (const { name, windows, replies, list, after, open, expected } of REMOVALS) {
  for (const theme of THEMES) {
    for (const viewport of windows) {
      pageTest(`${name} leaves the focus on the nearest control (${theme}, ${viewport.width}x${viewport.height})`, async (session) => {
        const { page, host } = await openMain(session, { replies: replies(), viewport, storage: { 'kivo-theme': theme } });
        await advance(page, 0);
        await open(page);
        await page.waitForSelector('.saved-access-modal');
        await tabTo(page, '#saved-dialog-confirm');
        await host.setReply(list, reply.resolve(after));
        const reads = await host.callCount(list);
        await page.keyboard.press('Enter');
        await host.waitForCall('saved_access_remove');
        await host.waitForCall(list, reads + 1);
        await page.waitForSelector('.saved-access-modal', { state: 'detached' });
        await advance(page, 0);
        assert.equal(await shownDialogs(page), 0);
        const place = await focusPlace(page, expected);
        assert.equal(place.focused, place.first);
        assert.equal(place.visible, true, 'the focus shows');
      });
    }
  }
}
