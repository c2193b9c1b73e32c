// The waiting animations in Chromium under the page clock: while a code waits for the customer
// nothing runs as a CSS animation (which would keep the web view updating at the display's rate),
// the orbit and the stripes move once a second on the root's beat while the code card's dot stays
// still, and the page does not beat when nothing waits on screen or when reduced motion is asked
// for.
import assert from 'node:assert/strict';
import { pageHarness } from '../support/harness.mjs';
import { advance, openMain, sessionStatus, technicianReplies } from '../support/main-page.mjs';
import { reply } from '../support/mock-host.mjs';

const pageTest = pageHarness();

// The dashboard opened on a session whose code waits for the customer.
async function showCode(session, { reducedMotion = 'no-preference' } = {}) {
  const opened = await openMain(session, {
    replies: technicianReplies({ get_session_status: reply.resolve(sessionStatus({ code: '48213' })) }),
  });
  await opened.page.emulateMedia({ reducedMotion });
  await opened.page.waitForSelector('.code-value.has-code');
  await opened.page.waitForSelector('.waiting-dot');
  await opened.page.waitForSelector('.connection-segment.current');
  return opened;
}

// The beat and what each moving part shows at it.
const looks = (page) =>
  page.evaluate(() => {
    const style = (selector, pseudo = null) => getComputedStyle(document.querySelector(selector), pseudo);
    return {
      beat: document.documentElement.dataset.beat ?? null,
      orbit: style('.ring-orbit-layer').transform,
      stripes: style('.connection-segment.current', '::after').transform,
      dot: style('.waiting-dot').opacity,
      dotTransform: style('.waiting-dot').transform,
    };
  });

pageTest('a code waiting for the customer: no CSS animation runs, and the orbit and the stripes move once a second on the beat', async (session) => {
  const { page } = await showCode(session);
  const running = await page.evaluate(() =>
    document.getAnimations().filter((animation) => animation instanceof CSSAnimation).map((animation) => animation.animationName));
  assert.deepEqual(running, []);

  const seen = [await looks(page)];
  for (let second = 1; second <= 6; second += 1) {
    await advance(page, 1000);
    seen.push(await looks(page));
  }
  assert.deepEqual(seen.map((look) => look.beat), [null, '1', '2', '3', '4', '5', '0']);
  // Six turns of a sixth, then back where the orbit started.
  const orbits = seen.map((look) => look.orbit);
  assert.equal(new Set(orbits.slice(1)).size, 6);
  assert.equal(orbits[6], orbits[0]);
  assert.deepEqual(new Set(seen.map((look) => `${look.dot} ${look.dotTransform}`)), new Set(['1 none']));
  assert.equal(new Set(seen.slice(1, 4).map((look) => look.stripes)).size, 3);
  assert.equal(seen[4].stripes, seen[1].stripes);
  // Between two beats nothing changes.
  await advance(page, 600);
  assert.deepEqual(await looks(page), seen[6]);
});

pageTest('the page does not beat when nothing waits on screen or when reduced motion is asked for', async (session) => {
  const dashboard = await openMain(session);
  await dashboard.page.waitForSelector('#generate-code');
  await advance(dashboard.page, 3000);
  assert.equal(await dashboard.page.evaluate(() => document.documentElement.dataset.beat ?? null), null);

  const still = await showCode(session, { reducedMotion: 'reduce' });
  const before = await looks(still.page);
  await advance(still.page, 3000);
  assert.deepEqual(await looks(still.page), before);
  assert.equal(before.beat, null);
});
