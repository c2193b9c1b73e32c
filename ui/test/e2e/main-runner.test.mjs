// The operation runner, the feedback strip, the title bar's window controls and the program's two
// events of the main window.
import assert from 'node:assert/strict';
import { pageHarness } from '../support/harness.mjs';
import { advance, feedbackStrip, openMain, sessionStatus, signIn, signedOut, technicianReplies } from '../support/main-page.mjs';
import { reply } from '../support/mock-host.mjs';

const pageTest = pageHarness();

const stripText = (page) => feedbackStrip(page).locator('.inline-feedback-text').textContent();

pageTest('one operation at a time: while the code is created the button is held and the session poll waits', async (session) => {
  const { page, host } = await openMain(session, { replies: technicianReplies({ create_network: reply.hold() }) });
  await host.waitForCall('get_session_status');
  await page.click('#generate-code');
  await host.waitForCall('create_network');
  assert.equal(await page.locator('#generate-code').isDisabled(), true);
  assert.equal(await page.locator('#generate-code .button-label').textContent(), 'Criando código…');
  assert.equal(await stripText(page), 'Criando código de atendimento…');
  await page.click('#generate-code', { force: true });
  await advance(page, 8000);
  assert.equal(await host.callCount('create_network'), 1);
  assert.equal(await host.callCount('get_session_status'), 1, 'no poll while an operation runs');

  await host.settleResolve('create_network', sessionStatus({ code: '48213' }));
  await page.waitForSelector('.code-value.has-code');
  assert.equal(await page.locator('.code-value').textContent(), '48213');
  assert.equal(await stripText(page), 'Código criado. Envie ao cliente.');
  await advance(page, 4000);
  assert.equal(await host.callCount('get_session_status'), 2, 'the poll comes back after the operation');
});

pageTest('a failed operation shows the reworded sentence with a retry of the same command', async (session) => {
  const replies = technicianReplies({ create_network: reply.reject('Falha no handshake da VPN com 10.77.0.2 (IP do WireGuard).') });
  const { page, host } = await openMain(session, { replies });
  await host.waitForCall('get_session_status');
  await page.click('#generate-code');
  await page.waitForSelector('#retry-action');
  assert.equal(await stripText(page), 'Falha no confirmação da conexão da conexão com endereço de conexão (endereço do componente de conexão).');
  assert.equal(await feedbackStrip(page).getAttribute('role'), 'alert');
  await host.setReply('create_network', reply.hold());
  await page.click('#retry-action');
  await host.waitForCall('create_network', 2);
  assert.deepEqual((await host.calls('create_network')).map((call) => call.args), [{}, {}]);
  assert.equal(await page.locator('#retry-action').count(), 0, 'no retry while an operation runs');
});

pageTest('ending pre-empts a held operation; its late reply changes nothing and a second end is not started', async (session) => {
  const pending = sessionStatus({ status: 'pending', peerLabel: 'Loja Centro' });
  const replies = technicianReplies({ get_session_status: reply.resolve(pending), answer_session: reply.hold(), end_session: reply.hold() });
  const { page, host } = await openMain(session, { replies });
  await host.waitForCall('answer_session');
  await page.waitForSelector('#end-session');
  await page.click('#end-session');
  await host.waitForCall('end_session');
  assert.equal(await page.locator('#end-session').isDisabled(), true);
  assert.equal(await page.locator('#end-session').getAttribute('title'), 'Encerrando atendimento…');
  await page.click('#end-session', { force: true });
  assert.equal(await host.callCount('end_session'), 1);
  assert.equal(await page.locator('#connection-status-label').textContent(), 'Desconectando…');

  await host.settleResolve('end_session', null);
  await page.waitForSelector('.code-value.no-code');
  assert.equal(await stripText(page), 'Atendimento encerrado.');
  assert.equal(await page.locator('#end-session').count(), 0);

  // The answer of the abandoned operation arrives after the end.
  await host.settleResolve('answer_session', sessionStatus({ status: 'approved', peerLabel: 'Loja Centro' }));
  await advance(page, 0);
  assert.equal(await page.locator('.code-value.no-code').count(), 1);
  assert.equal(await stripText(page), 'Atendimento encerrado.');
  assert.equal(await page.locator('#end-session').count(), 0);
  assert.equal(await host.callCount('activate_vpn'), 0);
});

pageTest('a close the program refuses brings the close button back and offers to end the attendance', async (session) => {
  const { page, host } = await openMain(session);
  await host.waitForCall('get_session_status');
  await page.click('#window-close');
  assert.deepEqual(await host.windowCalls(), ['close']);
  const closing = await page.evaluate(() => ({
    disabled: document.getElementById('window-close').disabled,
    busy: document.getElementById('window-close').getAttribute('aria-busy'),
    title: document.getElementById('window-close').title,
    status: document.querySelector('.window-close-status').textContent,
  }));
  assert.deepEqual(closing, { disabled: true, busy: 'true', title: 'Encerrando o atendimento antes de fechar…', status: 'Encerrando atendimento…' });
  assert.equal(await stripText(page), 'Encerrando o atendimento e removendo a conexão antes de fechar…');
  await page.click('#window-close', { force: true });
  assert.deepEqual(await host.windowCalls(), ['close'], 'one close request while closing');

  assert.equal(await host.emit('kivo-close-blocked', 'Não foi possível remover a VPN. Encerre o atendimento antes de fechar.'), 1);
  await page.waitForSelector('#retry-action');
  assert.equal(await stripText(page), 'Não foi possível remover a conexão. Encerre o atendimento antes de fechar.');
  assert.equal(await page.locator('#window-close').isDisabled(), false);
  assert.equal(await page.locator('.window-close-status').textContent(), '');
  await page.click('#retry-action');
  assert.deepEqual(await host.waitForCall('end_session'), {});
});

pageTest('a close that only hides the window clears the closing state and the strip', async (session) => {
  const { page, host } = await openMain(session);
  await host.waitForCall('get_session_status');
  await page.click('#window-close');
  await page.waitForSelector('#action-feedback .inline-feedback');
  assert.equal(await host.emit('kivo-resident-hidden', null), 1);
  await page.waitForFunction(() => document.querySelector('#action-feedback .inline-feedback') === null);
  assert.equal(await page.locator('#window-close').isDisabled(), false);
  assert.equal(await page.locator('#window-close').getAttribute('aria-busy'), 'false');
});

pageTest('the title bar minimizes, drags without maximizing on a double click, and dims while the window is inactive', async (session) => {
  const { page, host } = await openMain(session);
  await host.waitForCall('get_session_status');
  await page.click('#window-minimize');
  await page.evaluate(() => {
    window.doubleClicks = 0;
    document.addEventListener('dblclick', () => {
      window.doubleClicks += 1;
    });
  });
  const region = await page.locator('.window-titlebar .window-drag-region').boundingBox();
  await page.mouse.dblclick(region.x + region.width / 2, region.y + region.height / 2);
  assert.deepEqual(await host.windowCalls(), ['minimize', 'startDragging'], 'only the first press of a double click drags');
  assert.equal(await page.evaluate(() => window.doubleClicks), 0, 'the double click stops at the drag region');

  await page.evaluate(() => window.dispatchEvent(new Event('blur')));
  assert.equal(await page.locator('.window-titlebar.is-inactive').count(), 1);
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  assert.equal(await page.locator('.window-titlebar.is-inactive').count(), 0);
});

pageTest('the theme switch flips the theme, remembers it and names the other one', async (session) => {
  const { page, host } = await openMain(session, { storage: { 'kivo-theme': 'light' } });
  await host.waitForCall('get_session_status');
  const look = () => page.evaluate(() => ({
    theme: document.documentElement.dataset.theme,
    pressed: document.getElementById('theme-toggle').getAttribute('aria-pressed'),
    label: document.getElementById('theme-toggle').getAttribute('aria-label'),
    stored: localStorage.getItem('kivo-theme'),
    background: getComputedStyle(document.querySelector('.card')).backgroundColor,
  }));
  assert.deepEqual(await look(), { theme: 'light', pressed: 'false', label: 'Ativar modo escuro', stored: 'light', background: 'rgb(255, 255, 255)' });
  await page.click('#theme-toggle');
  assert.deepEqual(await look(), { theme: 'dark', pressed: 'true', label: 'Ativar modo claro', stored: 'dark', background: 'rgb(18, 27, 45)' });
});

pageTest('an operation still running when the technician signs out frees the runner when it ends: after signing in again the dashboard creates a code and polls', async (session) => {
  const { page, host } = await openMain(session, { replies: technicianReplies({ create_network: reply.hold() }) });
  await host.waitForCall('get_session_status');
  await page.click('#generate-code');
  await host.waitForCall('create_network');

  page.once('dialog', (dialog) => dialog.accept());
  await host.setReply('auth_logout', reply.resolve(signedOut()));
  await page.click('#sidebar-logout');
  await page.waitForSelector('#auth-form');

  await signIn(page, host);

  // The old operation's answer belongs to the signed-out technician: dropped, but its end frees
  // the runner.
  await host.settleResolve('create_network', sessionStatus({ code: '48213' }));
  await advance(page, 0);
  assert.equal(await page.locator('.code-value.has-code').count(), 0);
  assert.equal(await page.locator('#generate-code').isDisabled(), false);
  assert.notEqual(await page.locator('#generate-code .button-label').textContent(), 'Criando código…');

  const polls = await host.callCount('get_session_status');
  await advance(page, 4000);
  assert.ok((await host.callCount('get_session_status')) > polls, 'the poll runs again');

  await host.setReply('create_network', reply.resolve(sessionStatus({ code: '55120' })));
  await page.click('#generate-code');
  await page.waitForSelector('.code-value.has-code');
  assert.equal(await page.locator('.code-value').textContent(), '55120');
  assert.equal(await host.callCount('create_network'), 2);
});
