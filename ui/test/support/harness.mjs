// Page tests in the system's Chromium against the built pages, served with the program's rules.
// Every test fails on an uncaught page error, a console error, a failed request or a content
// security policy violation, unless the test takes those problems itself (takeProblems).
import assert from 'node:assert/strict';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startAssetServer } from './asset-server.mjs';
import { launchBrowser } from './browser.mjs';
import { MockHost } from './mock-host.mjs';

// Runs inside the page before its scripts: reports every policy violation, also to the console.
function watchPolicyViolations() {
  window.__kivoViolations = [];
  document.addEventListener('securitypolicyviolation', (event) => {
    const where = event.blockedURI || 'inline';
    const text = `${event.effectiveDirective} blocked ${where}${event.sample ? `: ${event.sample}` : ''}`;
    window.__kivoViolations.push(text);
    console.error(`Content security policy violation: ${text}`);
  });
}

class PageSession {
  constructor(context, baseUrl) {
    this.context = context;
    this.baseUrl = baseUrl;
    this.problems = [];
    this.pages = [];
    this.clocked = new WeakSet();
  }

  // Opens a path of the server in a new tab. With host (the default) the page gets the mock
  // bridge of the window `label`, answering as replies says (mock-host.mjs); without it the page
  // runs as in an ordinary browser. clock: install the page clock before the page loads (true,
  // or the start time), so the test moves time itself; viewport: {width, height}; storage: the
  // page's local storage entries before its scripts run.
  async open(path, { host = true, label = 'main', replies = {}, clock = false, viewport = null, storage = null } = {}) {
    const page = await this.context.newPage();
    this.pages.push(page);
    if (viewport) await page.setViewportSize(viewport);
    if (clock) {
      // The clock stands still at `time` from the start: only the test moves time on. It is
      // installed earlier, as it runs on until it is paused; the margin is wide so that a busy
      // machine cannot carry it past `time` before the pause (no page script runs before it).
      const time = clock === true ? Date.now() : new Date(clock).getTime();
      await page.clock.install({ time: time - 10 * 60 * 1000 });
      await page.clock.pauseAt(time);
      this.clocked.add(page);
    }
    if (storage) {
      await page.addInitScript((entries) => {
        for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
      }, storage);
    }
    page.on('pageerror', (error) => this.problems.push(`page error: ${error.message}`));
    page.on('console', (message) => {
      if (message.type() === 'error') this.problems.push(`console error: ${message.text()}`);
    });
    page.on('requestfailed', (request) =>
      this.problems.push(`request failed: ${request.url()} ${request.failure()?.errorText ?? ''}`),
    );
    await page.addInitScript(watchPolicyViolations);
    const mock = host ? await MockHost.install(page, { label, replies }) : null;
    const response = await page.goto(new URL(path, this.baseUrl).href, { waitUntil: 'load' });
    return { page, host: mock, response };
  }

  // The problems seen so far, which no longer fail the test.
  takeProblems() {
    return this.problems.splice(0);
  }

  // Lets every open page finish the work already queued, so late reports are not missed.
  async settle() {
    for (const page of this.pages) {
      if (page.isClosed()) continue;
      // Under the page clock timers wait for the test; only the queued promise work can finish.
      if (this.clocked.has(page)) await page.evaluate(() => Promise.resolve());
      else await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
    }
  }
}

// Where page tests save their pictures to be looked at: the folder KIVO_UI_TEST_RESULTS names
// (the build tree's, when CTest runs them), else one under the system's temporary folder.
export const RESULTS = process.env.KIVO_UI_TEST_RESULTS ?? join(tmpdir(), 'kivo-ui-test-results');

// Registers the server and browser around the tests of one file; returns the function that
// declares one page test: pageTest(name, async (session) => { ... }).
export function pageHarness() {
  let server = null;
  let browser = null;
  before(async () => {
    server = await startAssetServer();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });
  return function pageTest(name, body) {
    test(name, async () => {
      const context = await browser.newContext();
      const session = new PageSession(context, server.url);
      try {
        await body(session);
        await session.settle();
        assert.deepEqual(session.problems, [], 'the pages reported problems');
      } finally {
        await context.close();
      }
    });
  };
}
