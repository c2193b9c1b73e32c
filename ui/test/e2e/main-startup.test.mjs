// The main page's start-up: the splash and its error with retry, the edition check, the preview in
// an ordinary browser, and the technician's way through the sign-in.
import assert from 'node:assert/strict';
import { pageHarness } from '../support/harness.mjs';
import {
  OPEN_COMMANDS,
  START,
  WINDOW,
  activeAuth,
  advance,
  environment,
  feedbackStrip,
  openMain,
  signIn,
  signedOut,
  technicianReplies,
} from '../support/main-page.mjs';
import { reply } from '../support/mock-host.mjs';

const pageTest = pageHarness();

async function splash(page) {
  return page.evaluate(() => {
    const screen = document.getElementById('startup-screen');
    return {
      hidden: screen.hidden,
      busy: screen.getAttribute('aria-busy'),
      hasError: screen.classList.contains('has-error'),
      status: document.getElementById('startup-status').textContent,
      error: document.getElementById('startup-error').textContent,
      retryHidden: document.getElementById('startup-retry').hidden,
      retryFocused: document.activeElement?.id === 'startup-retry',
    };
  });
}

pageTest('a get_environment that never answers fails the start-up after 10 s; the retry starts again and a late reply changes nothing', async (session) => {
  const replies = technicianReplies({ get_environment: reply.hold() });
  const { page, host } = await session.open('/', { replies, clock: START, viewport: WINDOW });
  await host.waitForCall('get_environment');
  assert.deepEqual(await splash(page), {
    hidden: false,
    busy: 'true',
    hasError: false,
    status: 'Preparando sua estação…',
    error: '',
    retryHidden: true,
    retryFocused: false,
  });

  await advance(page, 9999);
  assert.equal((await splash(page)).status, 'Preparando sua estação…');
  await advance(page, 1);
  assert.deepEqual(await splash(page), {
    hidden: false,
    busy: 'false',
    hasError: true,
    status: 'Não foi possível iniciar.',
    error: 'A inicialização demorou mais que o esperado.',
    retryHidden: false,
    retryFocused: true,
  });

  // The abandoned call answers at last: nothing moves on from it.
  assert.equal(await host.settleResolve('get_environment', environment()), true);
  await advance(page, 0);
  assert.equal((await splash(page)).error, 'A inicialização demorou mais que o esperado.');
  assert.equal(await host.callCount('auth_status'), 0);

  await host.setReply('get_environment', reply.resolve(environment()));
  await page.click('#startup-retry');
  await page.waitForSelector('#main');
  assert.equal((await splash(page)).hidden, true);
  assert.equal(await host.callCount('get_environment'), 2);
  assert.equal(await host.callCount('frontend_ready'), 1, 'ready is reported once, not per start-up');
  assert.equal(await host.listenerCount('kivo-close-blocked'), 1);
  assert.equal(await host.listenerCount('kivo-resident-hidden'), 1);
});

pageTest('an environment without a known edition word is refused on the splash', async (session) => {
  for (const answer of [environment({ role: 'admin' }), environment({ role: 'Technician' }), null]) {
    const { page, host } = await openMain(session, { replies: technicianReplies({ get_environment: reply.resolve(answer) }) });
    const shown = await splash(page);
    assert.deepEqual([shown.status, shown.error, shown.retryHidden], ['Não foi possível iniciar.', 'Não foi possível identificar este aplicativo.', false], JSON.stringify(answer));
    assert.equal(await host.callCount('auth_status'), 0);
    await page.close();
  }
});

pageTest('a failed sign-in check is a start-up failure shown on the splash, not in the strip', async (session) => {
  const { page } = await openMain(session, { replies: technicianReplies({ auth_status: reply.reject('Falha na comunicação segura com o servidor.') }) });
  const shown = await splash(page);
  assert.deepEqual([shown.status, shown.error], ['Não foi possível iniciar.', 'Falha na comunicação segura com o servidor.']);
  assert.equal(await page.locator('#action-feedback').count(), 0);
});

pageTest('a technician who is not signed in gets the sign-in page in the narrow window, calling only open commands', async (session) => {
  const replies = technicianReplies({ auth_status: reply.resolve(signedOut({ message: 'Você saiu da sua conta.' })) });
  const { page, host } = await openMain(session, { replies });
  await host.waitForCall('auth_remembered');
  assert.equal(await page.locator('#startup-screen').isHidden(), true);
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('login-mode')), true);
  assert.deepEqual(await host.calls('set_login_mode'), [{ command: 'set_login_mode', args: { enabled: true } }]);
  assert.equal(await page.locator('#auth-error').isHidden(), true, 'a plain sign-out shows no message');
  assert.equal(await page.locator('.auth-version').textContent(), 'Técnico · v0.2.22');

  // Time passes on the sign-in page: no poll, no status query, no gated command.
  await advance(page, 65000);
  const before = await host.commandNames();
  assert.deepEqual(before.filter((name) => !OPEN_COMMANDS.includes(name)), []);

  await host.setReply('auth_status', reply.resolve(activeAuth()));
  await signIn(page, host);
  await host.waitForCall('get_session_status');
  const names = await host.commandNames();
  const opening = names.lastIndexOf('set_login_mode');
  assert.deepEqual((await host.calls('set_login_mode')).at(-1).args, { enabled: false });
  assert.ok(opening < names.indexOf('get_session_status'), names.join(', '));
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('login-mode')), false);
  assert.equal(await page.locator('.station-name').textContent(), 'Bancada 1');
});

pageTest('in an ordinary browser the technician preview opens without the program and every action explains itself', async (session) => {
  const { page } = await session.open('/', { host: false, clock: START, viewport: WINDOW });
  await page.waitForSelector('#main');
  assert.equal(await page.locator('.preview-label').textContent(), 'PRÉVIA DA INTERFACE');
  assert.equal(await page.locator('.titlebar-edition').textContent(), 'Técnico');
  for (const id of ['#window-minimize', '#window-close']) {
    assert.equal(await page.locator(id).isDisabled(), true);
    assert.equal(await page.locator(id).getAttribute('title'), 'Disponível no aplicativo Windows');
  }
  assert.equal(await page.locator('#sidebar-logout').count(), 0);
  assert.equal(await page.locator('.dashboard-version').textContent(), 'v0.1.0');
  await page.click('#generate-code');
  await page.waitForSelector('#action-feedback .inline-feedback.error');
  assert.equal(await feedbackStrip(page).locator('.inline-feedback-text').textContent(), 'Prévia da interface. Abra o aplicativo Vimbo no Windows para conectar.');
  await advance(page, 65000);
});

pageTest('the client preview shows the customer\'s shell; on the desktop the client edition opens without a sign-in', async (session) => {
  const preview = await session.open('/?role=client', { host: false, clock: START, viewport: WINDOW });
  await preview.page.waitForSelector('.client-shell');
  assert.equal(await preview.page.locator('.titlebar-edition').textContent(), 'Cliente');
  assert.equal(await preview.page.locator('.preview-label').textContent(), 'PRÉVIA DA INTERFACE');
  assert.equal(await preview.page.locator('.station-name').textContent(), 'Vimbo Cliente');
  assert.equal(await preview.page.locator('#window-close').isDisabled(), true);

  const { page, host } = await openMain(session, { replies: technicianReplies({ get_environment: reply.resolve(environment({ role: 'client', computerName: '' })) }) });
  await host.waitForCall('get_session_status');
  assert.equal(await page.locator('.client-shell').count(), 1);
  assert.equal(await page.locator('.station-label').textContent(), 'Computador do cliente');
  assert.equal(await page.locator('.station-name').textContent(), 'Vimbo Cliente');
  assert.equal(await host.callCount('auth_status'), 0);
  assert.equal(await page.locator('.preview-label').count(), 0);
});
