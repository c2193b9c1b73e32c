// Keyboard-only driving of a page: Tab to a control, and which control has the focus.
import assert from 'node:assert/strict';

// Presses Tab until the element the selector names has the focus (at most `limit` times).
export async function tabTo(page, selector, limit = 30) {
  for (let i = 0; i < limit; i += 1) {
    if (await page.evaluate((wanted) => document.activeElement?.matches(wanted) ?? false, selector)) return;
    await page.keyboard.press('Tab');
  }
  assert.fail(`Tab never reached ${selector}`);
}

// The focused element's id, else its tag name ("BODY" when the focus fell to the page).
export function focusedId(page) {
  return page.evaluate(() => document.activeElement?.id || document.activeElement?.tagName);
}
