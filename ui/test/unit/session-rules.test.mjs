import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  automaticStep,
  checkedSession,
  endButtonView,
  pollFeedback,
  sessionChange,
  tunnelFeedback,
} from '../../src/main/session-rules.js';

const session = (status, vpnStatus = 'not_configured', extra = {}) => ({ sessionId: 's1', mode: 'usb', status, vpnStatus, networkReady: false, ...extra });
const none = () => new Set();

test('the automatic step answers a pending session once and activates an approved one once', () => {
  const step = (input) => automaticStep({ edition: 'technician', answered: none(), activated: none(), ended: none(), feedback: null, ...input });
  assert.deepEqual(step({ session: session('pending') }), { start: 'answer_session', args: { approve: true } });
  assert.equal(step({ session: session('pending'), answered: new Set(['s1']) }), null);
  assert.equal(step({ session: session('pending'), edition: 'client' }), null);
  assert.equal(step({ session: session('pending'), ended: new Set(['s1']) }), null);
  assert.equal(step({ session: { ...session('pending'), sessionId: '' } }), null);
  for (const vpnStatus of ['not_configured', 'needs_install', 'needs_admin', 'error']) {
    assert.deepEqual(step({ session: session('approved', vpnStatus) }), { start: 'activate_vpn', args: {} }, vpnStatus);
  }
  for (const vpnStatus of ['connecting', 'connected', 'existing_service']) {
    assert.equal(step({ session: session('approved', vpnStatus) }), null, vpnStatus);
  }
  assert.equal(step({ session: session('waiting') }), null);
});

test('after its activation a tunnel that needs the user is reported again whenever no retry is shown', () => {
  const activated = new Set(['s1']);
  const step = (vpnStatus, feedback = null) =>
    automaticStep({ edition: 'client', session: session('approved', vpnStatus), answered: none(), activated, ended: none(), feedback });
  assert.deepEqual(step('needs_install'), { error: 'O componente de conexão não está preparado. Execute o instalador do Vimbo.' });
  assert.deepEqual(step('needs_admin'), { error: 'A permissão do Windows é necessária para conectar.' });
  assert.deepEqual(step('error'), { error: 'Não foi possível preparar a conexão.' });
  assert.equal(step('not_configured'), null);
  assert.equal(step('needs_admin', { kind: 'error', message: 'x', retry: { command: 'activate_vpn', args: {} } }), null);
  assert.deepEqual(step('needs_admin', { kind: 'success', message: 'x', retry: null }), { error: 'A permissão do Windows é necessária para conectar.' });
});

test('the reply of activate_vpn tells the tunnel state, errors with the retry', () => {
  const retry = { command: 'activate_vpn', args: {} };
  const cases = [
    ['needs_install', false, { kind: 'error', message: 'Execute o instalador do Vimbo para preparar os componentes.', retry }],
    ['needs_admin', false, { kind: 'error', message: 'A permissão do Windows é necessária para conectar.', retry }],
    ['error', false, { kind: 'error', message: 'Não foi possível preparar a conexão.', retry }],
    ['connected', true, { kind: 'success', message: 'Conexão estabelecida.', retry: null }],
    ['connected', false, { kind: 'loading', message: 'Aguardando o outro computador.', retry: null }],
    ['connecting', false, { kind: 'loading', message: 'Conectando os dois computadores…', retry: null }],
  ];
  for (const [vpnStatus, networkReady, expected] of cases) {
    assert.deepEqual(tunnelFeedback(session('approved', vpnStatus, { networkReady })), expected, vpnStatus);
  }
  assert.deepEqual(tunnelFeedback(null).kind, 'loading');
});

test('a poll announces the established connection after a connection error or a pending loading text', () => {
  const ready = session('approved', 'connected', { networkReady: true });
  const errorOf = (command) => ({ kind: 'error', message: 'x', retry: { command, args: {} } });
  const loading = { kind: 'loading', message: 'Aguarde…', retry: null };
  const cases = [
    [{ feedback: errorOf('activate_vpn'), session: ready, becameReady: false }, { kind: 'success', message: 'Conexão estabelecida.' }],
    [{ feedback: loading, session: ready, becameReady: true }, { kind: 'success', message: 'Conexão estabelecida.' }],
    [{ feedback: loading, session: ready, becameReady: true, shareAwaited: true }, null],
    [{ feedback: loading, session: ready, becameReady: false }, null],
    [{ feedback: errorOf('answer_session'), session: session('approved'), becameReady: false }, { kind: 'loading', message: 'Conectando os dois computadores…' }],
    [{ feedback: errorOf('activate_vpn'), session: session('approved'), becameReady: false }, null],
    [{ feedback: errorOf('create_network'), session: ready, becameReady: false }, null],
  ];
  for (const [input, expected] of cases) assert.deepEqual(pollFeedback(input), expected, JSON.stringify(input));
});

test('session replies, changes and the end button', () => {
  assert.equal(checkedSession(null), null);
  assert.equal(checkedSession({ status: 'open' }), null);
  assert.equal(checkedSession({ status: 'waiting' }).status, 'waiting');
  assert.deepEqual(sessionChange(null, session('waiting')), { becameReady: false, changed: true });
  assert.deepEqual(sessionChange(session('approved'), session('approved', 'connected', { networkReady: true })), { becameReady: true, changed: false });
  assert.deepEqual(sessionChange(session('approved', 'connected', { networkReady: true }), null), { becameReady: false, changed: true });

  const view = (input) => endButtonView({ busy: false, busyCommand: '', ...input });
  assert.deepEqual(view({ session: null }), { shown: false, ending: false });
  assert.deepEqual(view({ session: session('waiting') }), { shown: true, ending: false });
  assert.deepEqual(view({ session: session('closed') }), { shown: false, ending: false });
  assert.deepEqual(view({ session: session('closed', 'connected') }), { shown: true, ending: false });
  assert.deepEqual(view({ session: session('rejected', 'needs_admin') }), { shown: true, ending: false });
  assert.deepEqual(view({ session: null, busy: true, busyCommand: 'join_network' }), { shown: true, ending: false });
  assert.deepEqual(view({ session: session('approved'), busy: true, busyCommand: 'end_session' }), { shown: true, ending: true });
});
