// Helpers for the technician's saved machines: a removal confirmed while an older list read is
// still running.
import { advance } from './main-page.mjs';
import { reply } from './mock-host.mjs';

// Holds the list from its next periodic read on, removes the row at `index` through its menu and
// dialog, and lets the removal succeed; the older read is left held (the second list call).
export async function removeWhileAnOlderReadRuns(page, host, index) {
  await host.setReply('saved_machines_list', reply.hold());
  await advance(page, 9000);
  await host.waitForCall('saved_machines_list', 2);
  const row = page.locator('.saved-machine-row').nth(index);
  await row.locator('summary').click();
  await row.locator('[data-forget-machine]').click();
  await page.click('#saved-dialog-confirm');
  await host.waitForCall('saved_access_remove');
  await host.settleResolve('saved_access_remove', null);
  await advance(page, 0);
}
