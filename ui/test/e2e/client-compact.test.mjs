// The customer's compact window (680 x 520) in Chromium under the page clock, in both themes: the
// code entry fits the main area without scrolling, before and after the customer allows access
// at any time ahead of the code (the waiting line then stands under the field).
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { RESULTS, pageHarness } from '../support/harness.mjs';
import { advance, clientEditionReplies, openMain } from '../support/main-page.mjs';
import { reply } from '../support/mock-host.mjs';

const pageTest = pageHarness();

const COMPACT = { width: 680, height: 520 };

const held = (page) => page.evaluate(() => {
  const main = document.getElementById('main');
  const bottom = main.getBoundingClientRect().bottom;
  const below = [...main.querySelectorAll('*')].filter((element) =>
    element.getClientRects().length > 0 && element.getBoundingClientRect().bottom > bottom + 0.5).map((element) => element.className || element.id);
  return { scrolls: main.scrollHeight > main.clientHeight, below: [...new Set(below)].slice(0, 5) };
});

for (const theme of ['light', 'dark']) {
  pageTest(`the compact window holds the code entry with and without consent given ahead in the ${theme} theme`, async (session) => {
    await mkdir(RESULTS, { recursive: true });
    const { page } = await openMain(session, {
      replies: clientEditionReplies({ check_for_update: reply.resolve({ status: 'up_to_date', version: null }) }),
      viewport: COMPACT,
      storage: { 'kivo-theme': theme },
    });
    await page.waitForSelector('#initial-saved-consent #allow-saved-access');
    await advance(page, 0);
    assert.deepEqual(await held(page), { scrolls: false, below: [] }, 'before the consent');
    await page.screenshot({ path: join(RESULTS, `client-compact-code-${theme}-680x520.png`) });

    await page.click('#initial-saved-consent #allow-saved-access');
    await page.click('#saved-dialog-confirm');
    await page.waitForSelector('.saved-access-modal', { state: 'detached' });
    await page.waitForSelector('.saved-intent-status');
    await advance(page, 0);
    assert.deepEqual(await held(page), { scrolls: false, below: [] }, 'after the consent');
    await page.screenshot({ path: join(RESULTS, `client-compact-consent-${theme}-680x520.png`) });
  });
}
