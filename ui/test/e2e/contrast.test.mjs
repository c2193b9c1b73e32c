// The contrast of every shown text of the main screens and the viewer in both themes, measured in
// Chromium under the page clock from the computed colours: the text's colour (with the opacity of
// its ancestors) against the background it really stands on (the translucent layers below it
// down to the first opaque one; every colour stop of a gradient counts). Small text needs 4.5:1,
// large text (24 px, or 18.66 px bold) 3:1. Disabled controls are left out, as are the saved
// machines' presence pills, whose colours are given as they are.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { RESULTS, pageHarness } from '../support/harness.mjs';
import {
  SIGN_IN_WINDOW, START_SECONDS, advance, clientEditionReplies, idleUsb, openMain, sessionStatus, signedOut, technicianReplies,
} from '../support/main-page.mjs';
import { reply } from '../support/mock-host.mjs';
import { openViewer } from '../support/viewer-page.mjs';

const pageTest = pageHarness();

const EXEMPT = ['.saved-status-pill'];

const DEVICE = { busId: '1-3', name: 'Leitor de cartões', vid: '04e8', pid: '6860', eligible: true, blockedReason: '' };
const MACHINES = [
  { id: 'a'.repeat(32), name: 'Sala um', online: true, busy: false, lastSeen: START_SECONDS - 60 },
  { id: 'c'.repeat(32), name: 'Estoque', online: false, busy: false, lastSeen: 0 },
];
const clientDevices = {
  list_exportable_devices: reply.resolve([{
    instanceId: 'USB\\VID_04E8&PID_6860\\R58M', busId: '1-3', description: 'Leitor de cartões', vid: '04e8', pid: '6860',
    shared: false, attached: false, eligible: true, owned: false, blockedReason: '',
  }]),
};

// The screens looked at: how each is opened and what shows once it is ready.
const SCREENS = [
  {
    name: 'technician-usb-connecting',
    viewport: { width: 1100, height: 760 },
    replies: technicianReplies({
      get_session_status: reply.resolve(sessionStatus({ status: 'approved', vpnStatus: 'connecting', peerLabel: 'Caixa 2' })),
      usbip_environment: reply.resolve({ serverAvailable: false, clientAvailable: true }),
      usbip_status: reply.resolve(idleUsb()),
      list_remote_usb_devices: reply.resolve([DEVICE]),
      saved_machines_list: reply.resolve(MACHINES),
      activate_vpn: reply.hold(),
    }),
    ready: '.link-steps li.current',
  },
  {
    name: 'technician-remote',
    viewport: { width: 900, height: 620 },
    replies: technicianReplies({
      get_session_status: reply.resolve(sessionStatus({ mode: 'remote', sessionId: 'remota-1', status: 'waiting', code: '12345' })),
      saved_machines_list: reply.resolve(MACHINES),
    }),
    ready: '#remote-code:not([hidden])',
  },
  {
    name: 'technician-modes-update',
    viewport: { width: 1100, height: 760 },
    replies: technicianReplies({
      saved_machines_list: reply.resolve(MACHINES),
      check_for_update: reply.resolve({ status: 'ready', version: '0.3.0' }),
    }),
    ready: '#install-update:not([hidden])',
  },
  {
    name: 'sign-in',
    viewport: SIGN_IN_WINDOW,
    replies: technicianReplies({ auth_status: reply.resolve(signedOut()) }),
    ready: '#auth-form',
  },
  {
    name: 'client-code',
    viewport: { width: 680, height: 520 },
    replies: clientEditionReplies(clientDevices),
    ready: '#connection-code',
  },
  {
    name: 'client-connecting',
    viewport: { width: 680, height: 660 },
    replies: clientEditionReplies({
      ...clientDevices,
      get_session_status: reply.resolve(sessionStatus({ status: 'approved', vpnStatus: 'connecting', peerLabel: 'Oficina Central' })),
      activate_vpn: reply.hold(),
    }),
    ready: '.link-steps li.current',
  },
];

// The texts below 4.5:1 (3:1 when large), each with its colour, background and ratio.
function offenders(page, exempt) {
  return page.evaluate((skipped) => {
    const parse = (text) => [...text.matchAll(/rgba?\(([^)]+)\)/g)].map(([, inner]) => {
      const [r, g, b, a = '1'] = inner.split(/[\s,/]+/).filter(Boolean);
      return [Number(r), Number(g), Number(b), a.endsWith('%') ? parseFloat(a) / 100 : Number(a)];
    });
    const over = (top, below) => {
      const a = top[3];
      return [0, 1, 2].map((i) => top[i] * a + below[i] * (1 - a)).concat(1);
    };
    const luminance = (colour) => {
      const [r, g, b] = colour.slice(0, 3).map((v) => {
        const c = v / 255;
        return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const ratio = (x, y) => {
      const [hi, lo] = [luminance(x), luminance(y)].sort((p, q) => q - p);
      return (hi + 0.05) / (lo + 0.05);
    };
    // The images of a background, top first: each a list of colours. A linear gradient gives its
    // colour where the text's middle is; any other gradient all of its stops.
    const images = (value, box, point) => {
      const parts = [];
      let depth = 0;
      let start = 0;
      for (let i = 0; i < value.length; i += 1) {
        if (value[i] === '(') depth += 1;
        if (value[i] === ')') depth -= 1;
        if (value[i] === ',' && depth === 0) {
          parts.push(value.slice(start, i));
          start = i + 1;
        }
      }
      parts.push(value.slice(start));
      return parts.map((part) => part.trim()).filter((part) => /gradient\(/.test(part)).map((part) => {
        const stops = parse(part);
        const linear = /^linear-gradient\((.*)\)$/.exec(part);
        if (!linear || stops.length < 2) return stops;
        const sides = { 'to top': 0, 'to right': 90, 'to bottom': 180, 'to left': 270 };
        const head = linear[1].split(/,(?![^(]*\))/)[0].trim();
        const angle = (/^(-?[\d.]+)deg$/.test(head) ? parseFloat(head) : sides[head] ?? 180) * Math.PI / 180;
        const length = Math.abs(box.width * Math.sin(angle)) + Math.abs(box.height * Math.cos(angle));
        const dx = point.x - (box.left + box.width / 2);
        const dy = point.y - (box.top + box.height / 2);
        const t = Math.min(1, Math.max(0, (dx * Math.sin(angle) - dy * Math.cos(angle)) / length + 0.5));
        const positions = [...part.matchAll(/rgba?\([^)]+\)\s*([\d.]+%)?/g)].map((match, i, all) =>
          match[1] ? parseFloat(match[1]) / 100 : i / (all.length - 1));
        let at = 0;
        while (at < positions.length - 2 && t > positions[at + 1]) at += 1;
        const span = positions[at + 1] - positions[at];
        const f = span > 0 ? Math.min(1, Math.max(0, (t - positions[at]) / span)) : 0;
        return [stops[at].map((v, i) => v + (stops[at + 1][i] - v) * f)];
      });
    };
    // The opaque colours the element can stand on: its own and its ancestors' layers, from the
    // first opaque one (or the white canvas) up to the element. A text painted by its own
    // background (background-clip: text) stands on its ancestors'.
    const backgrounds = (element, point) => {
      const layers = [];
      for (let node = element; node; node = node.parentElement) {
        const style = getComputedStyle(node);
        if (node === element && style.backgroundClip === 'text') continue;
        const colour = parse(style.backgroundColor)[0];
        const stacked = images(style.backgroundImage, node.getBoundingClientRect(), point);
        layers.push(...stacked);
        if (colour && colour[3] > 0) layers.push([colour]);
        const opaque = (layer) => layer.every((stop) => stop[3] === 1);
        if ((colour && colour[3] === 1) || stacked.some(opaque)) break;
      }
      let below = [[255, 255, 255, 1]];
      for (const layer of layers.reverse()) below = layer.flatMap((stop) => below.map((under) => over(stop, under)));
      return below;
    };
    const hex = (colour) => `#${colour.slice(0, 3).map((v) => Math.round(v).toString(16).padStart(2, '0')).join('')}`;
    const name = (element) =>
      element.id ? `#${element.id}` : `${element.tagName.toLowerCase()}${[...element.classList].map((c) => `.${c}`).join('')}`;
    const found = new Set();
    for (const element of document.body.querySelectorAll('*')) {
      const text = [...element.childNodes].filter((node) => node.nodeType === Node.TEXT_NODE).map((node) => node.textContent).join('').trim();
      if (text === '' || element.getClientRects().length === 0) continue;
      const style = getComputedStyle(element);
      if (style.visibility !== 'visible' || element.closest(':disabled, [aria-disabled="true"], [hidden], [aria-hidden="true"]')) continue;
      if (skipped.some((selector) => element.closest(selector))) continue;
      let opacity = 1;
      for (let node = element; node; node = node.parentElement) opacity *= Number(getComputedStyle(node).opacity);
      if (opacity === 0) continue;
      const box = element.getBoundingClientRect();
      const point = { x: box.left + box.width / 2, y: box.top + box.height / 2 };
      // A text painted by its own gradient is as readable as its weakest colour there.
      const colours = style.backgroundClip === 'text' ? images(style.backgroundImage, box, point).flat() : parse(style.color);
      const size = parseFloat(style.fontSize);
      const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
      const needed = large ? 3 : 4.5;
      for (const background of backgrounds(element, point)) {
        for (const colour of colours) {
          const shown = over([...colour.slice(0, 3), colour[3] * opacity], background);
          const value = ratio(shown, background);
          if (value < needed - 0.005) found.add(`${name(element)} "${text.slice(0, 30)}": ${hex(shown)} on ${hex(background)} = ${value.toFixed(2)}`);
        }
      }
    }
    return [...found];
  }, exempt);
}

for (const theme of ['light', 'dark']) {
  pageTest(`every text of the main screens and the viewer is readable in the ${theme} theme`, async (session) => {
    await mkdir(RESULTS, { recursive: true });
    const faults = [];
    for (const screen of SCREENS) {
      const { page } = await openMain(session, { replies: screen.replies, viewport: screen.viewport, storage: { 'kivo-theme': theme } });
      await page.waitForSelector(screen.ready);
      await advance(page, 1000);
      faults.push(...(await offenders(page, EXEMPT)).map((fault) => `${screen.name}: ${fault}`));
      const { width, height } = screen.viewport;
      await page.screenshot({ path: join(RESULTS, `contrast-${screen.name}-${theme}-${width}x${height}.png`) });
      await page.close();
    }

    for (const viewport of [{ width: 1180, height: 760 }, { width: 780, height: 560 }]) {
      const { page, host } = await openViewer(session, { viewport, storage: { 'kivo-theme': theme } });
      await host.waitForCall('remote_start');
      await advance(page, 0);
      await page.waitForFunction(() => document.getElementById('stream-auto')?.getAttribute('aria-pressed') === 'true');
      await page.waitForFunction(() => !document.getElementById('stream-auto').disabled);
      faults.push(...(await offenders(page, EXEMPT)).map((fault) => `viewer ${viewport.width}: ${fault}`));
      await page.screenshot({ path: join(RESULTS, `contrast-viewer-${theme}-${viewport.width}x${viewport.height}.png`) });
      await page.close();
    }
    assert.deepEqual(faults, []);
  });
}
