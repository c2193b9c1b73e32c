// The saved machines' row menu in Chromium under the page clock, at the technician's window sizes
// in both themes: the menu of the last row, scrolled to the bottom of the main area, opens where
// all of it shows (never under the footer); a click elsewhere closes it, and so does an item that
// opens a dialog, which gives the focus back to the menu's button when it closes.
import assert from 'node:assert/strict';
import { pageHarness } from '../support/harness.mjs';
import { START_SECONDS, openMain, technicianReplies } from '../support/main-page.mjs';
import { reply } from '../support/mock-host.mjs';
import { TECHNICIAN_WINDOWS, THEMES, savePicture } from '../support/pictures.mjs';

const pageTest = pageHarness();

const machines = () => ['Sala um', 'Recepção', 'Estoque', 'Caixa 2'].map((name, i) => ({
  id: String(i + 1).repeat(32), name, online: i !== 2, busy: false, lastSeen: START_SECONDS - 60 * (i + 1),
}));

const LAST_MENU = '.saved-machine-row:last-of-type .saved-row-menu';

// Opens the menu with a click on its button and gives, in the same task (before any frame could
// show the menu), the parts of the open panel and of its items that the main area does not show
// (the footer and the window's edges bound it), and the items another element covers at their
// middle.
function openAndFindHiddenParts(page) {
  return page.evaluate((menuSelector) => {
    document.querySelector(`${menuSelector} summary`).click();
    const main = document.getElementById('main').getBoundingClientRect();
    const footer = document.querySelector('.app-footer')?.getBoundingClientRect();
    const bottom = Math.min(main.bottom, footer?.top ?? Infinity, window.innerHeight);
    const top = Math.max(main.top, 0);
    const faults = [];
    const panel = document.querySelector(`${menuSelector} .saved-row-menu-panel`);
    for (const element of [panel, ...panel.querySelectorAll('button')]) {
      const box = element.getBoundingClientRect();
      const name = element.textContent.trim() || 'panel';
      if (box.top < top - 0.5 || box.bottom > bottom + 0.5) faults.push(`${name}: ${box.top}..${box.bottom} outside ${top}..${bottom}`);
      if (element !== panel && !element.contains(document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2))) {
        faults.push(`${name}: covered`);
      }
    }
    return faults;
  }, LAST_MENU);
}

const openMenus = (page) => page.evaluate(() => document.querySelectorAll('.saved-row-menu[open]').length);
const focusOnLastSummary = (page) =>
  page.evaluate((menu) => document.activeElement === document.querySelector(`${menu} summary`), LAST_MENU);

for (const theme of THEMES) {
  for (const viewport of TECHNICIAN_WINDOWS) {
    pageTest(`the last row's menu shows whole and closes when left, ${theme} theme, ${viewport.width}x${viewport.height}`, async (session) => {
      const { page } = await openMain(session, {
        replies: technicianReplies({ saved_machines_list: reply.resolve(machines()) }),
        viewport,
        storage: { 'kivo-theme': theme },
      });
      await page.waitForSelector('.saved-machine-row:nth-of-type(4)');
      await page.evaluate(() => { const main = document.getElementById('main'); main.scrollTop = main.scrollHeight; });
      assert.deepEqual(await openAndFindHiddenParts(page), []);
      assert.equal(await openMenus(page), 1);
      await savePicture(page, 'saved-row-menu-last', theme);

      // A click elsewhere on the page closes it.
      await page.click('.saved-machines-head h3');
      assert.equal(await openMenus(page), 0, 'a click elsewhere closes the menu');

      // Opening another row's menu closes the one that was open.
      await page.click('.saved-machine-row:first-of-type .saved-row-menu summary');
      await page.click(`${LAST_MENU} summary`);
      assert.equal(await openMenus(page), 1, 'one menu open at a time');
      await page.click(`${LAST_MENU} summary`);
      assert.equal(await openMenus(page), 0, 'its button closes the menu again');

      // Each item that opens a dialog closes the menu; the dialog gives the focus back to its button.
      for (const [item, leave] of [['[data-rename-machine]', 'Escape'], ['[data-forget-machine]', '#saved-dialog-cancel']]) {
        await page.click(`${LAST_MENU} summary`);
        await page.click(`${LAST_MENU} ${item}`);
        await page.waitForSelector('.saved-access-modal');
        assert.equal(await openMenus(page), 0, `${item}: the menu stays open behind its dialog`);
        if (leave === 'Escape') await page.keyboard.press('Escape');
        else await page.click(leave);
        assert.equal(await page.locator('.saved-access-modal').count(), 0);
        assert.equal(await openMenus(page), 0, `${item}: the menu opens again after its dialog`);
        assert.equal(await focusOnLastSummary(page), true, `${item}: the focus goes back to the menu's button`);
      }
    });
  }
}
