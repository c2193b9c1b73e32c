import assert from 'node:assert/strict';
import { test } from 'node:test';
import { chooseTheme, themeSwitchView, windowChromeView } from '../../src/main/shell-rules.js';
import { ONE_HOUR_MS, isValidEmail, recheckDue, signInMessage, usesSavedPassword } from '../../src/main/sign-in-rules.js';

test('the local e-mail check wants something@something.something without blanks', () => {
  for (const email of ['a@b.c', 'tecnico@oficina.com.br', 'a.b@c.d', 'x@y@z.w']) assert.equal(isValidEmail(email), true, email);
  for (const email of ['', 'a@b', 'ab.c', '@b.c', 'a@.c', 'a@b.', 'a b@c.d', ' a@b.c']) assert.equal(isValidEmail(email), false, email);
});

test('account replies show their message except for input errors and a plain sign-out', () => {
  const cases = [
    [null, ''],
    [{ status: 'active', message: 'ok' }, ''],
    [{ status: 'denied', code: 'invalid_credentials', message: 'E-mail ou senha incorretos.' }, 'E-mail ou senha incorretos.'],
    [{ status: 'denied', code: 'invalid_input', message: 'Informe um e-mail válido.' }, ''],
    [{ status: 'signed_out', code: null, message: 'Você saiu da sua conta.' }, ''],
    [{ status: 'signed_out', message: 'Você saiu da sua conta.' }, ''],
    [{ status: 'signed_out', code: 'session_expired', message: 'Entre novamente.' }, 'Entre novamente.'],
    [{ status: 'offline', code: null, message: 'Sem internet.' }, 'Sem internet.'],
    [{ status: 'offline', code: null, message: '' }, ''],
  ];
  for (const [reply, expected] of cases) assert.equal(signInMessage(reply), expected, JSON.stringify(reply));
});

test('the saved password is used only for its e-mail with the password field empty', () => {
  assert.equal(usesSavedPassword({ rememberedEmail: 'a@b.c', email: 'a@b.c', password: '' }), true);
  assert.equal(usesSavedPassword({ rememberedEmail: 'a@b.c', email: 'a@b.c', password: 'x' }), false);
  assert.equal(usesSavedPassword({ rememberedEmail: 'a@b.c', email: 'd@b.c', password: '' }), false);
  assert.equal(usesSavedPassword({ rememberedEmail: '', email: '', password: '' }), false);
});

test('the re-check runs once the sign-in expired or an hour passed', () => {
  const nowMs = 10 * ONE_HOUR_MS;
  assert.equal(recheckDue({ sessionExpiresAt: nowMs / 1000 + 60, lastCheckMs: nowMs - 1000, nowMs }), false);
  assert.equal(recheckDue({ sessionExpiresAt: nowMs / 1000 - 1, lastCheckMs: nowMs - 1000, nowMs }), true);
  assert.equal(recheckDue({ sessionExpiresAt: null, lastCheckMs: nowMs - ONE_HOUR_MS, nowMs }), true);
  assert.equal(recheckDue({ sessionExpiresAt: undefined, lastCheckMs: nowMs - ONE_HOUR_MS + 1, nowMs }), false);
});

test('theme: the stored choice, else the system preference; the switch names the other theme', () => {
  assert.equal(chooseTheme('dark', false), 'dark');
  assert.equal(chooseTheme('light', true), 'light');
  assert.equal(chooseTheme('blue', true), 'dark');
  assert.equal(chooseTheme(null, false), 'light');
  assert.deepEqual(themeSwitchView('dark'), { pressed: true, label: 'Ativar modo claro', title: 'Modo escuro ativo' });
  assert.deepEqual(themeSwitchView('light'), { pressed: false, label: 'Ativar modo escuro', title: 'Modo claro ativo' });
});

test('window buttons: usable with a window on the desktop, close held while closing, preview tooltips', () => {
  const ready = windowChromeView({ desktop: true, hasWindow: true, closing: false, focused: true });
  assert.deepEqual(ready, {
    inactive: false,
    minimize: { disabled: false, title: 'Minimizar janela' },
    close: { disabled: false, busy: false, title: 'Fechar janela' },
    status: '',
  });
  const closing = windowChromeView({ desktop: true, hasWindow: true, closing: true, focused: false });
  assert.deepEqual([closing.inactive, closing.close, closing.status], [
    true,
    { disabled: true, busy: true, title: 'Encerrando o atendimento antes de fechar…' },
    'Encerrando atendimento…',
  ]);
  assert.equal(windowChromeView({ desktop: true, hasWindow: false, closing: false, focused: true }).minimize.disabled, true);
  const preview = windowChromeView({ desktop: false, hasWindow: false, closing: false, focused: true });
  assert.deepEqual([preview.minimize, preview.close.title], [{ disabled: true, title: 'Disponível no aplicativo Windows' }, 'Disponível no aplicativo Windows']);
});
