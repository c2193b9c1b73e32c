// Every value the viewer page shows from the program arrives as text: markup inside it is shown,
// never parsed.
import assert from 'node:assert/strict';
import { pageHarness } from '../support/harness.mjs';
import { reply } from '../support/mock-host.mjs';
import { advance, openViewer, remoteSession, remoteSnapshot, viewerContext } from '../support/viewer-page.mjs';

const pageTest = pageHarness();

const MARKUP = `<img src=x onerror="window.injected=1"><b class="injected">b</b> & "aspas" 'apóstrofo'`;

const cases = [
  {
    field: 'peerLabel',
    replies: { get_remote_context: reply.resolve(viewerContext({ session: remoteSession({ peerLabel: MARKUP }) })) },
    where: ['remote-peer'],
  },
  {
    field: 'message of an error snapshot',
    replies: { remote_start: reply.resolve(remoteSnapshot({ state: 'error', message: MARKUP })) },
    where: ['remote-error'],
  },
  {
    field: 'failure text of remote_start',
    replies: { remote_start: reply.reject(MARKUP) },
    where: ['remote-error'],
  },
  {
    field: 'privacyError',
    replies: { remote_start: reply.resolve(remoteSnapshot({ privacyError: MARKUP })) },
    where: ['remote-error'],
    tooltip: 'stream-privacy',
  },
];

for (const { field, replies, where, tooltip } of cases) {
  pageTest(`${field} is shown as text`, async (session) => {
    const { page, host } = await openViewer(session, { replies });
    await host.waitForCall('get_remote_context');
    await advance(page, 0);
    await page.waitForFunction(
      ([ids, text]) => ids.every((id) => document.getElementById(id).textContent === text),
      [where, MARKUP],
    );
    if (tooltip) assert.equal(await page.locator(`#${tooltip}`).getAttribute('title'), MARKUP);
    const parsed = await page.evaluate(() => ({
      elements: document.querySelectorAll('img[src="x"], b.injected').length,
      ran: window.injected === 1,
    }));
    assert.deepEqual(parsed, { elements: 0, ran: false });
  });
}
