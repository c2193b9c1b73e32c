// The technician's remote section at the window sizes the program gives it, measured in Chromium
// under the page clock: a peer name of up to 24 characters shows whole beside or above
// "Encerrar acesso remoto", and the status line keeps a readable width.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { RESULTS, pageHarness } from '../support/harness.mjs';
import { advance, openMain, sessionStatus, technicianReplies } from '../support/main-page.mjs';
import { reply } from '../support/mock-host.mjs';

const pageTest = pageHarness();

const SIZES = [{ width: 1100, height: 760 }, { width: 900, height: 620 }];
const NAMES = ['Notebook da Maria', 'Computador da Recepção 2', 'MMMMMMMMMMMMMMMMMMMMMMMM'];
const STATES = [
  { name: 'pending', session: { status: 'pending' } },
  { name: 'ready', session: { status: 'approved', vpnStatus: 'connected', networkReady: true } },
];

for (const theme of ['light', 'dark']) {
  pageTest(`the remote section shows peer names of up to 24 characters whole in the ${theme} theme`, async (session) => {
    await mkdir(RESULTS, { recursive: true });
    const faults = [];
    for (const viewport of SIZES) {
      for (const state of STATES) {
        for (const peerLabel of NAMES) {
          const status = sessionStatus({ mode: 'remote', sessionId: 'remota-1', peerLabel, ...state.session });
          const { page } = await openMain(session, {
            replies: technicianReplies({ get_session_status: reply.resolve(status), saved_machines_list: reply.resolve([]) }),
            viewport,
            storage: { 'kivo-theme': theme },
          });
          await page.waitForFunction((name) => document.getElementById('remote-session-label')?.textContent === name, peerLabel);
          await advance(page, 0);
          const where = `${viewport.width}x${viewport.height} ${state.name} "${peerLabel}"`;
          const measured = await page.evaluate(() => {
            const label = document.getElementById('remote-session-label');
            const status = document.getElementById('remote-status');
            const section = document.getElementById('remote-session').getBoundingClientRect();
            const end = document.getElementById('remote-end').getBoundingClientRect();
            return {
              cut: label.scrollWidth > label.clientWidth || label.scrollHeight > label.clientHeight,
              statusWidth: status.getBoundingClientRect().width,
              overlap: label.getBoundingClientRect().right > end.left && label.getBoundingClientRect().bottom > end.top,
              endOutside: end.right > section.right + 0.5,
            };
          });
          if (measured.cut) faults.push(`${where}: the name is cut`);
          if (measured.statusWidth < 240) faults.push(`${where}: the status is ${Math.round(measured.statusWidth)} px wide`);
          if (measured.endOutside) faults.push(`${where}: "Encerrar acesso remoto" leaves the section`);
          if (peerLabel === NAMES[1]) {
            await page.locator('#remote-session').screenshot({
              path: join(RESULTS, `remote-section-${state.name}-${theme}-${viewport.width}x${viewport.height}.png`),
            });
          }
          await page.close();
        }
      }
    }
    assert.deepEqual(faults, []);
  });
}
