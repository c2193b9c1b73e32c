// The keyboard focus after an operation started from the keyboard redraws or hides the control it
// was started from, in Chromium under the page clock: a success lands on the first control of the
// card that now shows, a failure on the control (or field) the operation was started from; it
// never falls to the page.
import assert from 'node:assert/strict';
import { pageHarness } from '../support/harness.mjs';
import { tabTo } from '../support/keyboard.mjs';
import { advance, environment, idleUsb, openMain, sessionStatus, technicianReplies } from '../support/main-page.mjs';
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

// Each case: the edition's windows and replies, the command and its answer, what the keyboard
// does, and where the focus must be once the operation ended.
const CASES = [
  {
    name: 'the technician\'s "Gerar código OTP" succeeding', windows: TECHNICIAN_WINDOWS, replies: technicianReplies,
    command: 'create_network', answer: reply.resolve(sessionStatus({ code: '12345' })), press: generateCode,
    expected: '#access-content :is(button, a[href])',
  },
  {
    name: 'the technician\'s "Gerar código OTP" failing', windows: TECHNICIAN_WINDOWS, replies: technicianReplies,
    command: 'create_network', answer: reply.reject('O servidor não respondeu.'), press: generateCode,
    expected: '#generate-code',
  },
  {
    name: 'the customer\'s code succeeding', windows: CUSTOMER_WINDOWS, replies: customer,
    command: 'join_network', answer: reply.resolve(JOINED), press: enterCode,
    expected: '#main :is(button, input, summary, a[href])',
  },
  {
    name: 'the customer\'s code failing', windows: CUSTOMER_WINDOWS, replies: customer,
    command: 'join_network', answer: reply.reject('Código inválido ou expirado.'), press: enterCode,
    expected: '#connection-code',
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

for (const { name, windows, replies, command, answer, press, expected } of CASES) {
  for (const theme of THEMES) {
    for (const viewport of windows) {
      pageTest(`${name} leaves the focus on a control (${theme}, ${viewport.width}x${viewport.height})`, async (session) => {
        const { page, host } = await openMain(session, { replies: replies(), viewport, storage: { 'kivo-theme': theme } });
        await advance(page, 0);
        await host.setReply(command, reply.hold());
        await press(page);
        await host.waitForCall(command);
        await advance(page, 0);
        if (answer.kind === 'reject') await host.settleReject(command, answer.sentence);
        else await host.settleResolve(command, answer.value);
        await page.waitForFunction(() => !document.querySelector('[aria-busy="true"]#generate-code'));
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
