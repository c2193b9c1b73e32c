// Pictures of the main window's screens in both themes at the window sizes the program gives
// them, saved to be looked at in the folder KIVO_UI_TEST_RESULTS names (the build tree's
// ui-test-results/ under ctest, a temporary folder otherwise), never in the source tree. The test
// checks that each screen is complete when it is taken: the fonts and images loaded and nothing
// of the page overflows the window.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { RESULTS, pageHarness } from '../support/harness.mjs';
import { SIGN_IN_WINDOW, WINDOW, openMain, sessionStatus, signedOut, technicianReplies } from '../support/main-page.mjs';
import { reply } from '../support/mock-host.mjs';

const pageTest = pageHarness();

async function picture(page, name, options = {}) {
  await page.evaluate(async () => {
    await document.fonts.ready;
    await Promise.all([...document.images].map((image) => image.decode().catch(() => {})));
  });
  const state = await page.evaluate(() => ({
    images: [...document.images].filter((image) => !image.hidden).every((image) => image.complete && image.naturalWidth > 0),
    overflow: document.documentElement.scrollWidth > window.innerWidth,
  }));
  assert.deepEqual(state, { images: true, overflow: false }, name);
  await mkdir(RESULTS, { recursive: true });
  await page.screenshot({ path: join(RESULTS, `${name}.png`), ...options });
}

for (const theme of ['light', 'dark']) {
  pageTest(`the splash, the sign-in, the dashboard and the code card in the ${theme} theme`, async (session) => {
    const storage = { 'kivo-theme': theme };
    const splash = await session.open('/', { replies: technicianReplies({ get_environment: reply.hold() }), clock: true, viewport: WINDOW, storage });
    await splash.host.waitForCall('get_environment');
    await picture(splash.page, `splash-${theme}`);

    const signIn = await openMain(session, { replies: technicianReplies({ auth_status: reply.resolve(signedOut()) }), viewport: SIGN_IN_WINDOW, storage });
    await signIn.host.waitForCall('auth_remembered');
    await picture(signIn.page, `sign-in-${theme}`, { omitBackground: true });

    const dashboard = await openMain(session, { replies: technicianReplies({ create_network: reply.resolve(sessionStatus({ code: '48213' })) }), storage });
    await dashboard.host.waitForCall('get_session_status');
    await picture(dashboard.page, `dashboard-${theme}`);
    await dashboard.page.click('#generate-code');
    await dashboard.page.waitForSelector('.code-value.has-code');
    await picture(dashboard.page, `code-card-${theme}`);
  });
}
