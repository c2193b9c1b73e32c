import assert from 'node:assert/strict';
import { pageHarness } from '../support/harness.mjs';
import { reply } from '../support/mock-host.mjs';

const pageTest = pageHarness();

// The nonce the response's policy allows for styles, and the one the document's style element carries.
async function styleNonces({ page, response }) {
  const policy = (await response.allHeaders())['content-security-policy'] ?? '';
  const styleSource = policy.split('; ').find((directive) => directive.startsWith('style-src ')) ?? '';
  const fromHeader = [...styleSource.matchAll(/'nonce-([^']+)'/g)].map((match) => match[1]);
  const fromPage = await page.evaluate(() => [...document.querySelectorAll('style')].map((style) => style.nonce));
  return { policy, fromHeader, fromPage };
}

const pages = [
  { path: '/', label: 'main', title: 'Vimbo', sheet: 'main-D3y1SAzS.css' },
  { path: '/index.html', label: 'main', title: 'Vimbo', sheet: 'main-D3y1SAzS.css' },
  { path: '/remote', label: 'remote-viewer', title: 'Vimbo · Controle remoto', sheet: 'remote-Cd6NRyTw.css' },
  { path: '/remote.html', label: 'remote-viewer', title: 'Vimbo · Controle remoto', sheet: 'remote-Cd6NRyTw.css' },
];

for (const { path, label, title, sheet } of pages) {
  pageTest(`${path} loads under the policy with its nonce, its style sheet and its script, and reports ready`, async (session) => {
    const opened = await session.open(path, { label });
    assert.deepEqual(await opened.host.waitForCall('frontend_ready'), {});
    assert.equal(await opened.page.title(), title);

    const { policy, fromHeader, fromPage } = await styleNonces(opened);
    assert.match(policy, /^default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-\d+'; /);
    assert.equal(fromHeader.length, 1);
    assert.deepEqual(fromPage, fromHeader, 'the style element carries the nonce of the policy');

    const sheets = await opened.page.evaluate(() => [...document.styleSheets].map((s) => s.href?.split('/').pop() ?? 'inline'));
    assert.deepEqual(sheets.sort(), [sheet, 'inline'].sort());
    assert.equal((await opened.host.calls('frontend_ready')).length, 1);
  });
}

pageTest('two loads of the same page carry two different nonces', async (session) => {
  const first = await styleNonces(await session.open('/'));
  const second = await styleNonces(await session.open('/'));
  assert.notEqual(first.fromHeader[0], second.fromHeader[0]);
});

pageTest('a refused frontend_ready is ignored by the page', async (session) => {
  for (const path of ['/', '/remote']) {
    const refused = reply.reject('O servidor não conseguiu concluir a operação.');
    const { host } = await session.open(path, { replies: { frontend_ready: refused } });
    await host.waitForCall('frontend_ready');
  }
});

pageTest('a frontend_ready answered late leaves the page as it was', async (session) => {
  const { page, host } = await session.open('/remote', { replies: { frontend_ready: reply.hold() } });
  await host.waitForCall('frontend_ready');
  const error = page.locator('#remote-error');
  await page.waitForFunction(() => document.getElementById('remote-error').textContent !== '');
  const before = await error.textContent();
  assert.equal(await host.settleResolve('frontend_ready', null), true);
  await host.waitForCall('get_remote_context', 2);
  assert.equal(await error.textContent(), before);
});

pageTest('in an ordinary browser the pages load without calling the program', async (session) => {
  for (const path of ['/', '/remote']) {
    const { page } = await session.open(path, { host: false });
    assert.equal(await page.evaluate(() => '__KIVO_HOST__' in window), false);
    assert.equal(await page.locator('#startup-status, #remote-viewer').count(), 1);
  }
});

// The harness itself: markup that breaks the policy must be caught, or the tests above prove nothing.
const violations = [
  {
    what: 'a style attribute',
    inject: () => document.body.insertAdjacentHTML('beforeend', '<div style="color: red">x</div>'),
    directive: 'style-src',
  },
  {
    what: 'an inline style element without the nonce',
    inject: () => {
      const style = document.createElement('style');
      style.textContent = 'body { color: red; }';
      document.head.append(style);
    },
    directive: 'style-src',
  },
  {
    what: 'an inline script',
    inject: () => {
      const script = document.createElement('script');
      script.textContent = 'window.ran = true;';
      document.body.append(script);
    },
    directive: 'script-src',
  },
];

for (const { what, inject, directive } of violations) {
  pageTest(`the harness catches ${what} as a policy violation`, async (session) => {
    const { page } = await session.open('/');
    await page.evaluate(inject);
    await page.waitForFunction(() => window.__kivoViolations.length > 0);
    const problems = session.takeProblems();
    assert.ok(
      problems.some((problem) => problem.includes(`Content security policy violation: ${directive}`)),
      problems.join('\n'),
    );
    assert.equal(await page.evaluate(() => window.ran ?? false), false);
  });
}

pageTest('the mock host delivers events until the listener unsubscribes, and records window calls', async (session) => {
  const { page, host } = await session.open('/');
  await page.evaluate(async () => {
    window.received = [];
    window.stopListening = await window.__KIVO_HOST__.listen('kivo-close-blocked', (message) => window.received.push(message));
    await window.__KIVO_HOST__.window.minimize();
    await window.__KIVO_HOST__.window.startDragging();
  });
  assert.equal(await host.emit('kivo-close-blocked', 'Encerre o atendimento antes de fechar.'), 1);
  await page.evaluate(() => window.stopListening());
  assert.equal(await host.emit('kivo-close-blocked', 'outra'), 0);
  assert.deepEqual(await page.evaluate(() => window.received), [
    { event: 'kivo-close-blocked', payload: 'Encerre o atendimento antes de fechar.' },
  ]);
  assert.deepEqual(await host.windowCalls(), ['minimize', 'startDragging']);
});
