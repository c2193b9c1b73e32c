// The keyboard's focus ring of the main page in Chromium under the page clock, in both themes: a
// control held while its operation runs (also inside a busy device row) still looks disabled but
// shows the ring at full strength, the customer's consent box shows the pages' ring instead of the
// browser's, and a long blocked reason without blanks wraps inside the device list.
import assert from 'node:assert/strict';
import { pageHarness } from '../support/harness.mjs';
import { tabTo } from '../support/keyboard.mjs';
import { advance, environment, idleUsb, openMain, sessionStatus, technicianReplies } from '../support/main-page.mjs';
import { reply } from '../support/mock-host.mjs';
import { CUSTOMER_WINDOWS, TECHNICIAN_WINDOWS, THEMES, savePicture } from '../support/pictures.mjs';

const pageTest = pageHarness();

const READY = sessionStatus({ status: 'approved', networkReady: true, vpnStatus: 'connected', peerLabel: 'Loja Centro' });
const RING = 'solid 3px rgb(141, 180, 255) 2px';
const LONG_REASON = `Bloqueado:${'SemEspacosNoMotivoDoBloqueio'.repeat(6)}`;

const device = (id, description, overrides = {}) => ({
  instanceId: `USB\\${id}`, busId: id, description, vid: '04e8', pid: '6860', shared: false, attached: false,
  eligible: true, owned: false, blockedReason: '', ...overrides,
});

const customer = ({ session = READY, devices = [device('1-3', 'Leitor fiscal')] } = {}) => ({
  get_environment: reply.resolve(environment({ role: 'client' })),
  get_session_status: reply.resolve(session),
  usbip_status: reply.resolve(idleUsb()),
  usbip_environment: reply.resolve({ serverAvailable: true, clientAvailable: false }),
  list_exportable_devices: reply.resolve(devices),
  saved_grants_list: reply.resolve([]),
});

const technician = (devices = [{ busId: '1-3', name: 'Leitor fiscal', vid: '04e8', pid: '6860', eligible: true, blockedReason: '' }]) =>
  technicianReplies({
    get_session_status: reply.resolve(READY),
    usbip_environment: reply.resolve({ serverAvailable: false, clientAvailable: true }),
    list_remote_usb_devices: reply.resolve(devices),
  });

// The focused control's ring, the opacity it is drawn with (its own and its ancestors'), and
// whether it is held and still looks held (a veil over it).
function focusLook(page) {
  return page.evaluate(() => {
    const control = document.activeElement;
    let opacity = 1;
    for (let node = control; node; node = node.parentElement) opacity *= Number(getComputedStyle(node).opacity);
    const style = getComputedStyle(control);
    const veil = getComputedStyle(control, '::after');
    return {
      id: control.id || control.className,
      ring: `${style.outlineStyle} ${style.outlineWidth} ${style.outlineColor} ${style.outlineOffset}`,
      opacity: Math.round(opacity * 100) / 100,
      held: control.getAttribute('aria-disabled') === 'true',
      veiled: veil.content !== 'none' && veil.backgroundColor !== 'rgba(0, 0, 0, 0)' && Number(veil.opacity) > 0,
    };
  });
}

// Each case: the edition's replies and window, the command the control starts (held), and the control.
const HELD = [
  { name: 'the technician\'s USB refresh', replies: () => technician(), viewport: TECHNICIAN_WINDOWS[1], command: 'list_remote_usb_devices', control: '#refresh-devices' },
  { name: 'the customer\'s "Compartilhar" in its busy row', replies: () => customer(), viewport: CUSTOMER_WINDOWS[1], command: 'share_usb_device', control: '.device-action' },
];

for (const theme of THEMES) {
  for (const { name, replies, viewport, command, control } of HELD) {
    pageTest(`${name}, held, shows the focus ring at full strength (${theme})`, async (session) => {
      const { page, host } = await openMain(session, { replies: replies(), viewport, storage: { 'kivo-theme': theme } });
      await advance(page, 4000);
      await page.waitForSelector('.device-action:not([disabled])');
      await host.setReply(command, reply.hold());
      await tabTo(page, control, 60);
      await page.keyboard.press('Enter');
      await host.waitForCall(command);
      await advance(page, 0);
      await page.evaluate(() => document.getAnimations().forEach((animation) => animation.finish()));
      assert.deepEqual(await focusLook(page), {
        id: await page.evaluate((selector) => document.querySelector(selector).id || document.querySelector(selector).className, control),
        ring: RING, opacity: 1, held: true, veiled: true,
      });
      await savePicture(page, `held-${command}`, theme);
    });
  }

  pageTest(`the consent box shows the pages' focus ring (${theme})`, async (session) => {
    const { page } = await openMain(session, { replies: customer({ session: null }), viewport: CUSTOMER_WINDOWS[0], storage: { 'kivo-theme': theme } });
    await page.waitForSelector('#allow-saved-access');
    await tabTo(page, '#allow-saved-access');
    const look = await focusLook(page);
    assert.equal(look.ring, RING);
    await savePicture(page, 'consent-focus', theme);
  });
}

// Where the list shows a long reason without blanks: it wraps, and nothing scrolls sideways.
const LONG = [
  ...TECHNICIAN_WINDOWS.map((viewport) => ({ edition: 'technician', viewport,
    replies: () => technician([{ busId: '1-3', name: 'Leitor fiscal', vid: '04e8', pid: '6860', eligible: true, blockedReason: LONG_REASON }]) })),
  ...CUSTOMER_WINDOWS.map((viewport) => ({ edition: 'customer', viewport,
    replies: () => customer({ devices: [device('1-3', 'Leitor fiscal', { blockedReason: LONG_REASON })] }) })),
];

for (const { edition, viewport, replies } of LONG) {
  pageTest(`the ${edition}'s long blocked reason wraps inside the list (${viewport.width}x${viewport.height})`, async (session) => {
    const { page } = await openMain(session, { replies: replies(), viewport });
    await advance(page, 4000);
    await page.waitForSelector('.device-note.blocked');
    const sizes = await page.evaluate(() => {
      const list = document.getElementById('device-list');
      const note = document.querySelector('.device-note.blocked');
      return {
        list: list.scrollWidth <= list.clientWidth,
        note: note.getBoundingClientRect().right <= list.getBoundingClientRect().right + 0.5,
        action: document.querySelector('.device-action').getBoundingClientRect().right <= list.getBoundingClientRect().right + 0.5,
      };
    });
    assert.deepEqual(sizes, { list: true, note: true, action: true });
    await page.evaluate(() => document.getElementById('usb-card').scrollIntoView({ block: 'start' }));
    await savePicture(page, `long-reason-${edition}`, 'light');
  });
}
