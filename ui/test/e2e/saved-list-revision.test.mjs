// The technician's saved list across a sign-out in Chromium under the page clock: a change that
// waits for an older list read when the technician signs out reads nothing afterwards, so the
// sign-in page shows no failed read and the next sign-in reads its list at once.
import assert from 'node:assert/strict';
import { pageHarness } from '../support/harness.mjs';
import { START_SECONDS, advance, openMain, signIn, signedOut, technicianReplies } from '../support/main-page.mjs';
import { reply } from '../support/mock-host.mjs';
import { removeWhileAnOlderReadRuns } from '../support/saved-page.mjs';

const pageTest = pageHarness();

const machines = () => [
  { id: 'a'.repeat(32), name: 'Sala um', online: true, busy: false, lastSeen: START_SECONDS - 60 },
  { id: 'b'.repeat(32), name: 'Recepção', online: false, busy: false, lastSeen: 0 },
];
const LIST_FAILED = 'Não foi possível consultar os acessos salvos.';

pageTest('a removal waiting for an older list read when the technician signs out reads nothing on the sign-in page', async (session) => {
  const { page, host } = await openMain(session, {
    replies: technicianReplies({ saved_machines_list: reply.resolve(machines()), saved_access_remove: reply.hold() }),
  });
  await page.waitForSelector('.saved-machine-row');
  await removeWhileAnOlderReadRuns(page, host, 1);

  // Signed out while the removal waits for the older read; the program now refuses the list.
  page.once('dialog', (dialog) => dialog.accept());
  await host.setReply('auth_logout', reply.resolve(signedOut()));
  await host.setReply('saved_machines_list', reply.reject('Entre na sua conta para continuar.'));
  await page.evaluate(() => document.getElementById('sidebar-logout').click());
  await page.waitForSelector('#auth-form');
  await host.settleResolve('saved_machines_list', machines());
  await advance(page, 0);
  await advance(page, 9000);
  assert.equal(await host.callCount('saved_machines_list'), 2, 'no list read after the sign-out');
  assert.equal((await page.textContent('body')).includes(LIST_FAILED), false);

  // The next sign-in reads its list at once.
  await host.setReply('saved_machines_list', reply.resolve(machines()));
  await signIn(page, host);
  await host.waitForCall('saved_machines_list', 3);
  await page.waitForSelector('.saved-machine-row');
});
