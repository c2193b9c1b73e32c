// The USB card's rows and the page's icon buttons as drawn in Chromium under the page clock, at
// the window sizes of both editions (and one below the narrowest breakpoint) in both themes:
// device rows at least 78 px high with 13 px corners, a shared row on its green tint, compact
// rows from 760 px and no kind chip from 640 px, the blocked reason aligned with the device's
// name; icon buttons 42 x 42 px with 11 px corners and the accent's icon (the sign-out's red);
// the saved machines' "Conectar" at the buttons' 40 px.
import assert from 'node:assert/strict';
import { pageHarness } from '../support/harness.mjs';
import { START_SECONDS, advance, environment, openMain, sessionStatus, technicianReplies } from '../support/main-page.mjs';
import { reply } from '../support/mock-host.mjs';
import { CUSTOMER_WINDOWS, TECHNICIAN_WINDOWS, THEMES, savePicture } from '../support/pictures.mjs';

const pageTest = pageHarness();

const READY = sessionStatus({ status: 'approved', networkReady: true, vpnStatus: 'connected', peerLabel: 'Loja Centro' });
const BLOCKED = 'Este dispositivo está em uso por outro programa.';

const technician = () => technicianReplies({
  get_session_status: reply.resolve(READY),
  usbip_status: reply.resolve({ status: 'idle', shares: [], attachments: [{ busId: '1-3', port: 0, verified: true }], message: '' }),
  usbip_environment: reply.resolve({ serverAvailable: false, clientAvailable: true }),
  list_remote_usb_devices: reply.resolve([
    { busId: '1-3', name: 'Leitor fiscal', vid: '04e8', pid: '6860', eligible: true, blockedReason: '' },
    { busId: '1-4', name: 'Impressora térmica', vid: '0483', pid: '5740', eligible: true, blockedReason: BLOCKED },
    { busId: '1-5', name: 'Balança', vid: '1a86', pid: '7523', eligible: true, blockedReason: '' },
  ]),
  saved_machines_list: reply.resolve([{ id: 'a'.repeat(32), name: 'Sala um', online: true, busy: false, lastSeen: START_SECONDS - 60 }]),
});

const device = (id, description, overrides = {}) => ({
  instanceId: `USB\\${id}`, busId: id, description, vid: '04e8', pid: '6860', shared: false, attached: false,
  eligible: true, owned: false, blockedReason: '', ...overrides,
});

const customer = () => ({
  get_environment: reply.resolve(environment({ role: 'client' })),
  get_session_status: reply.resolve(READY),
  usbip_status: reply.resolve({ status: 'idle', shares: [{ instanceId: 'USB\\1-3' }], attachments: [], message: '' }),
  usbip_environment: reply.resolve({ serverAvailable: true, clientAvailable: false }),
  list_exportable_devices: reply.resolve([
    device('1-3', 'Leitor fiscal', { shared: true, owned: true }),
    device('1-4', 'Impressora térmica', { blockedReason: BLOCKED }),
    device('1-5', 'Balança'),
  ]),
  saved_grants_list: reply.resolve([]),
});

const SHARED_LOOK = {
  light: { image: 'linear-gradient(90deg, rgb(239, 250, 243), rgb(244, 251, 247))', border: 'rgb(220, 241, 228)' },
  dark: { image: 'linear-gradient(90deg, rgb(15, 42, 30), rgb(16, 36, 27))', border: 'rgb(27, 68, 48)' },
};

// What the rows and the icon buttons show that the page's rules do not ask for.
function rowFaults(page, theme) {
  return page.evaluate(({ shared }) => {
    const faults = [];
    const width = window.innerWidth;
    const rows = [...document.querySelectorAll('.device-row')];
    if (rows.length !== 3) faults.push(`${rows.length} rows`);
    for (const row of rows) {
      const style = getComputedStyle(row);
      const name = row.querySelector('.device-name').textContent;
      if (row.getBoundingClientRect().height < 77.5) faults.push(`${name}: ${row.getBoundingClientRect().height} px high`);
      if (style.borderTopLeftRadius !== '13px') faults.push(`${name}: ${style.borderTopLeftRadius} corners`);
      if (row.classList.contains('is-shared')) {
        if (style.backgroundImage !== shared.image) faults.push(`shared row: ${style.backgroundImage}`);
        if (style.borderTopColor !== shared.border) faults.push(`shared row border: ${style.borderTopColor}`);
      }
      const kind = row.querySelector('.device-kind');
      if ((getComputedStyle(kind).display === 'none') !== (width <= 640)) faults.push(`${name}: kind chip ${getComputedStyle(kind).display} at ${width} px`);
      const padding = parseFloat(style.paddingLeft);
      if (width <= 760 ? padding > 10 : padding < 14) faults.push(`${name}: ${padding} px padding at ${width} px`);
    }
    // The blocked reason's text starts where the name's does.
    const note = document.querySelector('.device-note.blocked');
    const text = document.createRange();
    text.selectNodeContents(note);
    const nameLeft = note.closest('.device-text').querySelector('.device-name').getBoundingClientRect().left;
    const offset = text.getClientRects()[0].left - nameLeft;
    if (Math.abs(offset) > 0.5) faults.push(`the blocked reason starts ${offset} px right of the name`);

    const accent = getComputedStyle(document.documentElement).getPropertyValue('--blue').trim();
    const probe = document.createElement('span');
    probe.style.color = accent;
    document.body.append(probe);
    const accentColour = getComputedStyle(probe).color;
    probe.style.color = getComputedStyle(document.documentElement).getPropertyValue('--red-ink').trim();
    const redColour = getComputedStyle(probe).color;
    probe.remove();
    for (const button of document.querySelectorAll('.icon-mini, #refresh-devices, #refresh-saved')) {
      if (button.getClientRects().length === 0) continue;
      const box = button.getBoundingClientRect();
      const look = getComputedStyle(button);
      const label = button.id || button.className;
      if (Math.abs(box.width - 42) > 0.5 || Math.abs(box.height - 42) > 0.5) faults.push(`${label}: ${box.width} x ${box.height}`);
      if (look.borderTopLeftRadius !== '11px') faults.push(`${label}: ${look.borderTopLeftRadius} corners`);
      const wanted = button.classList.contains('danger') ? redColour : accentColour;
      if (getComputedStyle(button.querySelector('svg')).color !== wanted) faults.push(`${label}: icon ${getComputedStyle(button.querySelector('svg')).color}`);
    }
    // The saved machines' "Conectar" at the buttons' height, whole in its column.
    for (const connect of document.querySelectorAll('[data-connect-machine]')) {
      const box = connect.getBoundingClientRect();
      if (box.height < 39.5) faults.push(`"Conectar": ${box.height} px high`);
      if (connect.scrollWidth > connect.clientWidth) faults.push('"Conectar": its text is cut');
      if (box.right > connect.closest('.saved-machine-row').getBoundingClientRect().right + 0.5) faults.push('"Conectar": off its row');
    }
    return faults;
  }, { shared: SHARED_LOOK[theme] });
}

const CASES = [
  ...TECHNICIAN_WINDOWS.map((viewport) => ({ edition: 'technician', replies: technician, viewport })),
  ...[...CUSTOMER_WINDOWS, { width: 620, height: 520 }].map((viewport) => ({ edition: 'customer', replies: customer, viewport })),
];

for (const { edition, replies, viewport } of CASES) {
  for (const theme of THEMES) {
    pageTest(`the ${edition}'s device rows and icon buttons (${theme}, ${viewport.width}x${viewport.height})`, async (session) => {
      const { page } = await openMain(session, { replies: replies(), viewport, storage: { 'kivo-theme': theme } });
      await advance(page, 4000);
      await page.waitForFunction(() => document.querySelectorAll('.device-row').length === 3);
      assert.deepEqual(await rowFaults(page, theme), []);
      await page.evaluate(() => document.getElementById('usb-card').scrollIntoView({ block: 'start' }));
      await savePicture(page, `device-rows-${edition}`, theme);
    });
  }
}
