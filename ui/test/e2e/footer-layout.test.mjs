// The footer of both editions at the window sizes the program gives them, in both themes, as the
// update banner and the report come and go, measured in Chromium under the page clock: nothing of
// the footer leaves the window or its own box, the banner's text keeps a readable width, the
// status lines are whole (no ellipsis), the report's toast stands above the footer and the
// reference stays readable and selectable after the toast is gone; the main area keeps most of
// the window.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { RESULTS, pageHarness } from '../support/harness.mjs';
import { advance, clientEditionReplies, openMain, technicianReplies } from '../support/main-page.mjs';
import { reply } from '../support/mock-host.mjs';

const pageTest = pageHarness();

const REFERENCE = '0123456789abcdef0123456789abcdef';
const UP_TO_DATE = { status: 'up_to_date', version: null };

const EDITIONS = {
  technician: {
    sizes: [{ width: 1100, height: 760 }, { width: 900, height: 620 }],
    replies: () => technicianReplies({ saved_machines_list: reply.resolve([]) }),
  },
  client: {
    sizes: [{ width: 680, height: 520 }, { width: 680, height: 660 }],
    replies: () => clientEditionReplies(),
  },
};

// The states the footer goes through, each reached from the previous one.
const STEPS = [
  { name: 'plain', update: UP_TO_DATE, report: null },
  { name: 'banner', update: { status: 'ready', version: '0.3.0' }, report: null },
  { name: 'banner-report', update: null, report: reply.resolve(REFERENCE) },
  { name: 'banner-report-later', update: null, report: null, wait: 15_000 },
  { name: 'outdated-report', update: { status: 'outdated', version: '0.3.0' }, report: null },
  { name: 'report-failed', update: UP_TO_DATE, report: reply.reject('O servidor de relatórios não respondeu.') },
];

// What is wrong with the footer's layout, as sentences naming the element.
function footerFaults(page) {
  return page.evaluate(() => {
    const faults = [];
    const footer = document.querySelector('.app-footer');
    const name = (element) => element.id ? `#${element.id}` : `.${[...element.classList].join('.')}`;
    const shown = (element) => element.getClientRects().length > 0 && getComputedStyle(element).visibility !== 'hidden';
    if (footer.scrollWidth > footer.clientWidth) faults.push(`the footer scrolls sideways (${footer.scrollWidth} > ${footer.clientWidth})`);
    const box = footer.getBoundingClientRect();
    for (const element of footer.querySelectorAll('*')) {
      if (!shown(element)) continue;
      const rect = element.getBoundingClientRect();
      if (rect.right > Math.min(box.right, innerWidth) + 0.5 || rect.left < box.left - 0.5) {
        faults.push(`${name(element)} leaves the footer (${Math.round(rect.left)}..${Math.round(rect.right)})`);
      }
      if (rect.bottom > innerHeight + 0.5) faults.push(`${name(element)} is below the window`);
    }
    for (const line of footer.querySelectorAll('.update-status, .report-status, [data-update-text]')) {
      if (!shown(line) || line.textContent === '') continue;
      if (line.scrollWidth > line.clientWidth) faults.push(`${name(line)} is cut: "${line.textContent}"`);
      const range = document.createRange();
      range.selectNodeContents(line);
      const lines = new Set([...range.getClientRects()].map((rect) => Math.round(rect.top))).size;
      if (line.matches('.update-status, .report-status') && lines > 1) faults.push(`${name(line)} wraps in ${lines} lines`);
    }
    const text = footer.querySelector('#update-banner:not([hidden]) [data-update-text]');
    if (text && text.getBoundingClientRect().width < 300) {
      faults.push(`the banner's text is ${Math.round(text.getBoundingClientRect().width)} px wide`);
    }
    const toast = document.querySelector('#toast.visible');
    if (toast && toast.getBoundingClientRect().bottom > box.top + 0.5) {
      faults.push(`the toast covers the footer (${Math.round(toast.getBoundingClientRect().bottom)} > ${Math.round(box.top)})`);
    }
    const main = document.getElementById('main').getBoundingClientRect();
    if (main.height < innerHeight * 0.6) faults.push(`the main area keeps ${Math.round(main.height)} of ${innerHeight} px`);
    return faults;
  });
}

async function reach(page, host, step) {
  if (step.update) {
    await host.setReply('check_for_update', reply.resolve(step.update));
    const before = await host.callCount('check_for_update');
    await page.click('#check-update');
    await host.waitForCall('check_for_update', before + 1);
  }
  if (step.report) {
    await host.setReply('send_diagnostics_report', step.report);
    const before = await host.callCount('send_diagnostics_report');
    await page.click('#send-diagnostics');
    await host.waitForCall('send_diagnostics_report', before + 1);
  }
  await advance(page, step.wait ?? 0);
  await page.evaluate(() => document.fonts.ready);
}

for (const [edition, { sizes, replies }] of Object.entries(EDITIONS)) {
  for (const theme of ['light', 'dark']) {
    pageTest(`the ${edition}'s footer in the ${theme} theme stays in the window with whole status lines`, async (session) => {
      await mkdir(RESULTS, { recursive: true });
      const faults = [];
      for (const viewport of sizes) {
        const { page, host } = await openMain(session, { replies: replies(), viewport, storage: { 'kivo-theme': theme } });
        await page.waitForSelector('.app-footer #check-update');
        for (const step of STEPS) {
          await reach(page, host, step);
          const where = `${edition} ${viewport.width}x${viewport.height} ${step.name}`;
          faults.push(...(await footerFaults(page)).map((fault) => `${where}: ${fault}`));
          await page.screenshot({ path: join(RESULTS, `footer-${edition}-${step.name}-${theme}-${viewport.width}x${viewport.height}.png`) });
          if (step.name === 'banner-report-later') {
            const reference = await page.evaluate(() => {
              const line = document.getElementById('report-status');
              const range = document.createRange();
              range.selectNodeContents(line);
              getSelection().removeAllRanges();
              getSelection().addRange(range);
              const selected = getSelection().toString();
              getSelection().removeAllRanges();
              return { text: line.textContent, selected, selectable: getComputedStyle(line).userSelect !== 'none' };
            });
            assert.deepEqual(reference, { text: `Relatório: ${REFERENCE}`, selected: `Relatório: ${REFERENCE}`, selectable: true }, where);
          }
        }
      }
      assert.deepEqual(faults, []);
    });
  }
}
