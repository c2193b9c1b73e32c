// The window's own controls at the window sizes the program gives them, in Chromium under the page
// clock and in both themes: the keyboard focus ring of the close button stays whole inside the
// window, and the waiting line under a shown code reads as a status, not as a button.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { RESULTS, pageHarness } from '../support/harness.mjs';
import { tabTo } from '../support/keyboard.mjs';
import {
  SIGN_IN_WINDOW, advance, clientEditionReplies, openMain, sessionStatus, signedOut, technicianReplies,
} from '../support/main-page.mjs';
import { reply } from '../support/mock-host.mjs';

const pageTest = pageHarness();

const SCREENS = [
  { name: 'technician', viewport: { width: 1100, height: 760 }, replies: () => technicianReplies({ saved_machines_list: reply.resolve([]) }) },
  { name: 'technician', viewport: { width: 900, height: 620 }, replies: () => technicianReplies({ saved_machines_list: reply.resolve([]) }) },
  {
    name: 'client',
    viewport: { width: 680, height: 520 },
    replies: () => clientEditionReplies(),
  },
  { name: 'sign-in', viewport: SIGN_IN_WINDOW, replies: () => technicianReplies({ auth_status: reply.resolve(signedOut()) }) },
];

for (const theme of ['light', 'dark']) {
  pageTest(`the close button's focus ring stays inside the window in the ${theme} theme`, async (session) => {
    await mkdir(RESULTS, { recursive: true });
    const faults = [];
    for (const screen of SCREENS) {
      const { page } = await openMain(session, { replies: screen.replies(), viewport: screen.viewport, storage: { 'kivo-theme': theme } });
      await page.waitForSelector('#window-close:not([disabled])');
      await tabTo(page, '#window-close', 80);
      const ring = await page.evaluate(() => {
        const button = document.getElementById('window-close');
        const style = getComputedStyle(button);
        const reach = parseFloat(style.outlineOffset) + parseFloat(style.outlineWidth);
        const box = button.getBoundingClientRect();
        return {
          shown: button.matches(':focus-visible') && style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0,
          inside: box.left - reach >= 0 && box.top - reach >= 0 && box.right + reach <= innerWidth && box.bottom + reach <= innerHeight,
        };
      });
      const where = `${screen.name} ${screen.viewport.width}x${screen.viewport.height}`;
      if (!ring.shown) faults.push(`${where}: no focus ring`);
      if (!ring.inside) faults.push(`${where}: the focus ring is cut at the window's edge`);
      await page.screenshot({
        path: join(RESULTS, `window-close-focus-${screen.name}-${theme}-${screen.viewport.width}x${screen.viewport.height}.png`),
        clip: { x: screen.viewport.width - 200, y: 0, width: 200, height: 60 },
      });
      await page.close();
    }
    assert.deepEqual(faults, []);
  });

  pageTest(`the waiting line under a shown code is a status, not a button, in the ${theme} theme`, async (session) => {
    await mkdir(RESULTS, { recursive: true });
    for (const viewport of [{ width: 1100, height: 760 }, { width: 900, height: 620 }]) {
      const { page } = await openMain(session, {
        replies: technicianReplies({
          get_session_status: reply.resolve(sessionStatus({ status: 'waiting', code: '48213' })),
          saved_machines_list: reply.resolve([]),
        }),
        viewport,
        storage: { 'kivo-theme': theme },
      });
      await page.waitForSelector('.code-waiting');
      await advance(page, 0);
      const look = await page.evaluate(() => {
        const line = document.querySelector('.code-waiting');
        const style = getComputedStyle(line);
        return {
          role: line.getAttribute('role'),
          border: style.borderTopStyle,
          background: style.backgroundColor,
          image: style.backgroundImage,
          shadow: style.boxShadow,
          cursor: style.cursor,
          boxy: line.getBoundingClientRect().height >= 40,
        };
      });
      assert.deepEqual(look, {
        role: 'status', border: 'none', background: 'rgba(0, 0, 0, 0)', image: 'none', shadow: 'none', cursor: 'auto', boxy: false,
      });
      await page.locator('#access-card').screenshot({ path: join(RESULTS, `code-waiting-${theme}-${viewport.width}x${viewport.height}.png`) });
      await page.close();
    }
  });
}
