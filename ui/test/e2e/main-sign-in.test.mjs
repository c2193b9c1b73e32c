// The technician's sign-in page, the sign-out and the periodic re-check.
import assert from 'node:assert/strict';
import { pageHarness } from '../support/harness.mjs';
import {
  SIGN_IN_WINDOW,
  START_SECONDS,
  activeAuth,
  advance,
  feedbackStrip,
  openMain,
  sessionStatus,
  signedOut,
  technicianReplies,
} from '../support/main-page.mjs';
import { reply } from '../support/mock-host.mjs';

const pageTest = pageHarness();

const signInReplies = (overrides = {}) => technicianReplies({ auth_status: reply.resolve(signedOut()), ...overrides });

async function openSignIn(session, options = {}) {
  const opened = await openMain(session, { viewport: SIGN_IN_WINDOW, ...options, replies: options.replies ?? signInReplies() });
  await opened.page.waitForSelector('#auth-form');
  await opened.host.waitForCall('auth_remembered');
  await advance(opened.page, 0);
  return opened;
}

const errorText = (page) => page.evaluate(() => {
  const box = document.getElementById('auth-error');
  return box.hidden ? '' : box.textContent;
});

pageTest('a password remembered for the stored e-mail signs in with useSaved and an empty password', async (session) => {
  const replies = signInReplies({ auth_remembered: reply.resolve({ email: 'ana@oficina.com.br', hasSavedPassword: true }) });
  const { page, host } = await openSignIn(session, { replies, storage: { 'vimbo-email': 'ana@oficina.com.br' } });
  const form = await page.evaluate(() => ({
    email: document.getElementById('auth-email').value,
    password: document.getElementById('auth-password').value,
    placeholder: document.getElementById('auth-password').placeholder,
    remember: document.getElementById('auth-remember').checked,
    focused: document.activeElement?.id,
  }));
  assert.deepEqual(form, { email: 'ana@oficina.com.br', password: '', placeholder: 'Senha salva', remember: true, focused: 'auth-submit' });

  await host.setReply('auth_login', reply.resolve(activeAuth()));
  await host.setReply('auth_status', reply.resolve(activeAuth()));
  await page.click('#auth-submit');
  await page.waitForSelector('#main');
  assert.deepEqual(await host.waitForCall('auth_login'), { email: 'ana@oficina.com.br', password: '', remember: true, useSaved: true });
  assert.equal(await page.evaluate(() => localStorage.getItem('vimbo-email')), 'ana@oficina.com.br');
});

pageTest('without an e-mail from the caller the program\'s remembered e-mail is offered over the stored one', async (session) => {
  const replies = signInReplies({
    auth_status: reply.resolve(signedOut({ code: 'session_expired', message: 'Sua sessão expirou. Entre novamente.' })),
    auth_remembered: reply.resolve({ email: 'outra@oficina.com.br', hasSavedPassword: true }),
  });
  const { page } = await openSignIn(session, { replies, storage: { 'vimbo-email': 'ana@oficina.com.br' } });
  // No e-mail was given by the caller: the remembered one wins over the stored one.
  assert.equal(await page.inputValue('#auth-email'), 'outra@oficina.com.br');
  assert.equal(await errorText(page), 'Sua sessão expirou. Entre novamente.');
});

pageTest('local checks refuse a bad e-mail and a missing password without calling the program', async (session) => {
  const replies = signInReplies({ auth_remembered: reply.resolve({ email: 'ana@oficina.com.br', hasSavedPassword: true }) });
  const { page, host } = await openSignIn(session, { replies });

  // Typing and deleting one character forgets the remembered password.
  await page.focus('#auth-email');
  await page.keyboard.press('End');
  await page.keyboard.type('x');
  await page.keyboard.press('Backspace');
  assert.equal(await page.getAttribute('#auth-password', 'placeholder'), 'Sua senha');
  await page.click('#auth-submit');
  assert.equal(await errorText(page), 'Informe sua senha.');
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'auth-password');

  for (const email of ['ana@oficina', 'ana oficina.com', '@oficina.com']) {
    await page.fill('#auth-email', email);
    await page.fill('#auth-password', 'segredo');
    await page.click('#auth-submit');
    assert.equal(await errorText(page), 'Informe um e-mail válido.', email);
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'auth-email');
  }
  assert.equal(await host.callCount('auth_login'), 0);

  await host.setReply('auth_remembered', reply.resolve(null));
  await host.setReply('auth_login', reply.resolve(signedOut({ status: 'denied', code: 'invalid_credentials', message: 'E-mail ou senha incorretos.' })));
  await page.fill('#auth-email', '  ana@oficina.com.br  ');
  await page.click('#auth-submit');
  await page.waitForFunction(() => document.getElementById('auth-error').textContent === 'E-mail ou senha incorretos.');
  // The switch stays as the remembered login set it.
  assert.deepEqual(await host.waitForCall('auth_login'), { email: 'ana@oficina.com.br', password: 'segredo', remember: true, useSaved: false });
  await host.waitForCall('auth_remembered', 2);
  assert.equal(await page.inputValue('#auth-email'), 'ana@oficina.com.br');
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'auth-password');
});

pageTest('a sign-in the account check does not confirm shows that check\'s answer; failures stay in the error box', async (session) => {
  const { page, host } = await openSignIn(session);
  await host.setReply('auth_login', reply.resolve(activeAuth()));
  await host.setReply('auth_status', reply.resolve(signedOut({ code: 'session_changed', message: 'A sessão foi alterada. Entre novamente.' })));
  await host.setReply('auth_remembered', reply.resolve({ email: 'outra@oficina.com.br', hasSavedPassword: true }));
  await page.fill('#auth-email', 'ana@oficina.com.br');
  await page.fill('#auth-password', 'segredo');
  await page.click('#auth-submit');
  await page.waitForFunction(() => document.getElementById('auth-error').textContent === 'A sessão foi alterada. Entre novamente.');
  await host.waitForCall('auth_remembered', 2);
  await advance(page, 0);
  // The rebuilt form keeps the typed e-mail; a password remembered for another one is not offered.
  assert.equal(await page.inputValue('#auth-email'), 'ana@oficina.com.br');
  assert.equal(await page.inputValue('#auth-password'), '');
  assert.equal(await page.getAttribute('#auth-password', 'placeholder'), 'Sua senha');
  assert.equal(await page.locator('#main').count(), 0);

  await host.setReply('auth_login', reply.hold());
  await page.fill('#auth-password', 'segredo');
  await page.click('#auth-submit');
  await host.waitForCall('auth_login', 2);
  assert.equal(await page.locator('#auth-submit').isDisabled(), true);
  assert.equal(await page.locator('#auth-submit .button-label').textContent(), 'Entrando…');
  await host.settleReject('auth_login', 'Falha na comunicação segura com o servidor.');
  await page.waitForFunction(() => !document.getElementById('auth-submit').disabled);
  assert.equal(await errorText(page), 'Falha na comunicação segura com o servidor.');
  assert.equal(await page.locator('#auth-submit .button-label').textContent(), 'Entrar');

  await host.setReply('open_site', reply.reject('Não foi possível abrir o site no navegador.'));
  await page.click('[data-site="cadastro"]');
  await page.waitForFunction(() => document.getElementById('auth-error').textContent === 'Não foi possível abrir o site no navegador.');
  assert.deepEqual(await host.waitForCall('open_site'), { page: 'cadastro' });

  await page.click('#auth-reveal');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('auth-password').type, document.getElementById('auth-reveal').getAttribute('aria-label')]), ['text', 'Ocultar senha']);
});

pageTest('signing out during a remote attendance asks first and stops remote desktop, at most 2 s, before auth_logout', async (session) => {
  const remote = sessionStatus({ mode: 'remote', status: 'approved', vpnStatus: 'connecting', code: null });
  const replies = technicianReplies({ get_session_status: reply.resolve(remote), remote_stop: reply.hold() });
  const { page, host } = await openMain(session, { replies });
  await page.waitForSelector('#remote-session');

  const questions = [];
  page.once('dialog', (dialog) => {
    questions.push(dialog.message());
    dialog.dismiss();
  });
  await page.click('#sidebar-logout');
  await page.waitForFunction(() => true);
  assert.deepEqual(questions, ['Sair da conta encerra o atendimento atual. Continuar?']);
  assert.equal(await host.callCount('remote_stop'), 0);
  assert.equal(await host.callCount('auth_logout'), 0);

  page.once('dialog', (dialog) => dialog.accept());
  await host.setReply('auth_logout', reply.resolve(signedOut({ message: 'Você saiu da sua conta.' })));
  await page.click('#sidebar-logout');
  await host.waitForCall('remote_stop');
  await advance(page, 1999);
  assert.equal(await host.callCount('auth_logout'), 0, 'the stop is waited for');
  await advance(page, 1);
  await host.waitForCall('auth_logout');
  await page.waitForSelector('#auth-form');
  assert.equal(await page.locator('#auth-error').isHidden(), true);
  assert.deepEqual((await host.calls('set_login_mode')).at(-1).args, { enabled: true });
  // The poll stops with the dashboard.
  const polls = await host.callCount('get_session_status');
  await advance(page, 8000);
  assert.equal(await host.callCount('get_session_status'), polls);
});

pageTest('a refused sign-out stays in the strip and keeps the technician signed in', async (session) => {
  const { page, host } = await openMain(session, { replies: technicianReplies({ auth_logout: reply.reject('O servidor está temporariamente indisponível.') }) });
  await host.waitForCall('get_session_status');
  await page.click('#sidebar-logout');
  await page.waitForSelector('#action-feedback .inline-feedback.error');
  assert.equal(await feedbackStrip(page).locator('.inline-feedback-text').textContent(), 'O servidor está temporariamente indisponível.');
  assert.equal(await page.locator('#retry-action').count(), 0);
  assert.equal(await page.locator('#main').count(), 1);
});

pageTest('the re-check runs at the first tick after the sign-in expired and sends an inactive technician to the sign-in page', async (session) => {
  const replies = technicianReplies({ auth_status: reply.resolve(activeAuth({ sessionExpiresAt: START_SECONDS + 30 })) });
  const { page, host } = await openMain(session, { replies });
  await host.waitForCall('get_session_status');
  assert.equal(await host.callCount('auth_status'), 1);
  await host.setReply('auth_status', reply.resolve(signedOut({ code: 'session_expired', message: 'Sua sessão expirou. Entre novamente.' })));
  await advance(page, 59999);
  assert.equal(await host.callCount('auth_status'), 1);
  await advance(page, 1);
  await page.waitForSelector('#auth-form');
  assert.equal(await host.callCount('auth_status'), 2);
  assert.equal(await errorText(page), 'Sua sessão expirou. Entre novamente.');
});
