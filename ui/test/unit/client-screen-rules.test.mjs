import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  checkCode,
  codeScreenView,
  filterCode,
  peerText,
  remoteSectionView,
  showsRemoteSection,
  windowMode,
} from '../../src/main/client-screen-rules.js';

const session = (status, extra = {}) => ({
  sessionId: 's1', mode: 'remote', status, vpnStatus: 'not_configured', networkReady: false, peerLabel: '', ...extra,
});
const READY = session('approved', { vpnStatus: 'connected', networkReady: true });
const remote = (state, extra = {}) => ({ state, sessionId: 's1', frames: 0, message: null, controlEnabled: false, ...extra });

test('the code field keeps at most five digits and only five digits may be sent', () => {
  const filtered = [
    ['', ''],
    ['12a34', '1234'],
    [' 1 2 3 4 5 6', '12345'],
    ['１２３', ''],
    ['-98.7', '987'],
    [null, ''],
  ];
  for (const [typed, kept] of filtered) assert.equal(filterCode(typed), kept, String(typed));
  for (const code of ['', '1234', '123456', '1234a', ' 12345', '１２３４５']) {
    assert.deepEqual(checkCode(code), { ok: false, error: 'Digite os 5 dígitos do código do técnico.' }, code);
  }
  assert.deepEqual(checkCode('04512'), { ok: true, code: '04512' });
});

test('the code screen hides its card and changes its heading for a pending or approved session or while the code is sent', () => {
  const rows = [
    [{ session: null, busy: false, busyCommand: '' }, { disabled: false, label: 'Conectar', hidden: false, heading: 'Conecte-se ao seu técnico.' }],
    [{ session: null, busy: true, busyCommand: 'join_network' }, { disabled: true, label: 'Enviando pedido…', hidden: true, heading: 'Conecte-se ao seu técnico.' }],
    [{ session: null, busy: true, busyCommand: 'cleanup_usb' }, { disabled: true, label: 'Enviando pedido…', hidden: false, heading: 'Conecte-se ao seu técnico.' }],
    [{ session: session('pending', { mode: 'usb' }), busy: false, busyCommand: '' }, { disabled: false, label: 'Conectar', hidden: true, heading: 'Seu atendimento.' }],
    [{ session: session('approved', { mode: 'usb' }), busy: false, busyCommand: '' }, { disabled: false, label: 'Conectar', hidden: true, heading: 'Seu atendimento.' }],
    [{ session: session('closed', { mode: 'usb' }), busy: false, busyCommand: '' }, { disabled: false, label: 'Conectar', hidden: false, heading: 'Conecte-se ao seu técnico.' }],
    [{ session: session('rejected', { mode: 'usb' }), busy: false, busyCommand: '' }, { disabled: false, label: 'Conectar', hidden: false, heading: 'Conecte-se ao seu técnico.' }],
  ];
  for (const [input, expected] of rows) {
    const view = codeScreenView(input);
    assert.deepEqual(
      { disabled: view.connect.disabled, label: view.connect.label, hidden: view.cardHidden, heading: view.heading },
      expected,
      JSON.stringify(input),
    );
  }
});

test('the remote section is shown for an active remote session only, and the peer for an active session only', () => {
  assert.equal(showsRemoteSection(null), false);
  assert.equal(showsRemoteSection(session('pending')), true);
  assert.equal(showsRemoteSection(session('pending', { mode: 'usb' })), false);
  assert.equal(showsRemoteSection(session('closed')), false);
  assert.equal(peerText(session('pending', { peerLabel: '  Loja  ' })), 'Loja');
  assert.equal(peerText(session('closed', { peerLabel: 'Loja' })), '');
  assert.equal(peerText(session('pending', { peerLabel: null })), '');
  assert.equal(peerText(null), '');
});

test('the status line follows the session first and the remote host once the tunnel is ready', () => {
  const rows = [
    [session('waiting'), remote('idle'), 'Aguardando o Cliente inserir o código.'],
    [session('pending'), remote('connected'), 'Conectando ao técnico…'],
    [session('approved'), remote('connected'), 'Preparando a conexão…'],
    [session('approved', { vpnStatus: 'connected' }), remote('connected'), 'Preparando a conexão…'],
    [READY, remote('starting'), 'Preparando tela e controle…'],
    [READY, remote('waiting'), 'Aguardando o outro computador…'],
    [READY, remote('idle'), 'Aguardando o outro computador…'],
    [READY, null, 'Aguardando o outro computador…'],
    [READY, remote('connected'), 'Tela e controle remoto ativos.'],
    [READY, remote('stopped'), 'Acesso remoto interrompido.'],
    [READY, remote('error'), 'Não foi possível iniciar o acesso remoto.'],
    [READY, remote('unavailable'), 'Não foi possível iniciar o acesso remoto.'],
  ];
  for (const [status, snapshot, text] of rows) {
    const view = remoteSectionView({ session: status, remote: snapshot, busy: false, busyCommand: '' });
    assert.equal(view.status, text, `${status.status}/${snapshot?.state}`);
    assert.equal(view.heading, 'Tela e controle remoto');
  }
});

test('the consent label tells of control only while connected with control, and of the shortcut with privacy', () => {
  const authorized = 'Acesso à tela autorizado para este atendimento.';
  const controlled = 'Seu computador está sendo controlado';
  const rows = [
    [remote('connected', { controlEnabled: true }), controlled],
    [remote('connected', { controlEnabled: true, privacyEnabled: true }), 'Seu computador está sendo controlado. Ctrl+Shift+F11 encerra o acesso.'],
    [remote('connected', { controlEnabled: true, privacyEnabled: 'true' }), controlled],
    [remote('connected', { controlEnabled: false, privacyEnabled: true }), authorized],
    [remote('connected', { controlEnabled: 1 }), authorized],
    [remote('waiting', { controlEnabled: true, privacyEnabled: true }), authorized],
    [remote('stopped', { controlEnabled: true }), authorized],
    [null, authorized],
  ];
  for (const [snapshot, text] of rows) {
    assert.equal(remoteSectionView({ session: READY, remote: snapshot, busy: false, busyCommand: '' }).consent, text, JSON.stringify(snapshot));
  }
});

test('the error line, the retry and the end button', () => {
  const view = (input) => remoteSectionView({ session: READY, remote: remote('idle'), busy: false, busyCommand: '', ...input });
  assert.equal(view({ remote: remote('error', { message: 'Falhou.' }) }).error, 'Falhou.');
  assert.equal(view({ remote: remote('error', { message: '' }) }).error, 'O acesso remoto foi interrompido.');
  assert.equal(view({ remote: remote('error') }).error, 'O acesso remoto foi interrompido.');
  assert.equal(view({ remote: remote('stopped', { message: 'Falhou.' }) }).error, '');

  const retries = [
    [{ remote: remote('error') }, { hidden: false, disabled: false }],
    [{ remote: remote('stopped') }, { hidden: false, disabled: false }],
    [{ remote: remote('stopped'), busy: true, busyCommand: 'end_session' }, { hidden: false, disabled: true }],
    [{ remote: remote('connected') }, { hidden: true, disabled: false }],
    [{ remote: remote('starting') }, { hidden: true, disabled: false }],
    [{ remote: remote('error'), session: { ...READY, networkReady: false } }, { hidden: true, disabled: false }],
    [{ remote: remote('error'), session: session('pending') }, { hidden: true, disabled: false }],
  ];
  for (const [input, retry] of retries) assert.deepEqual(view(input).retry, retry, JSON.stringify(input));

  assert.deepEqual(view({}).end, { hidden: false, disabled: false, label: 'Encerrar acesso remoto' });
  assert.deepEqual(view({ busy: true, busyCommand: 'end_session' }).end, { hidden: false, disabled: true, label: 'Encerrando…' });
  assert.deepEqual(view({ busy: true, busyCommand: 'activate_vpn' }).end, { hidden: false, disabled: false, label: 'Encerrar acesso remoto' });
  assert.equal(view({ session: null }).end.hidden, true);
  assert.equal(view({ session: session('closed') }).end.hidden, true);
});

test('the window is expanded while anything running or failed needs room, else compact', () => {
  const base = { session: null, savedNeedsRoom: false, feedback: null, installError: '', reportState: 'idle', busy: false, busyCommand: '' };
  const rows = [
    [{}, 'compact'],
    [{ session: session('pending', { mode: 'usb' }) }, 'expanded'],
    [{ session: session('waiting') }, 'expanded'],
    [{ session: session('closed') }, 'compact'],
    [{ session: session('rejected', { vpnStatus: 'not_configured' }) }, 'compact'],
    [{ session: session('closed', { vpnStatus: 'existing_service' }) }, 'compact'],
    ...['needs_admin', 'error', 'connected', 'connecting'].map((vpnStatus) => [{ session: session('closed', { vpnStatus }) }, 'expanded']),
    [{ savedNeedsRoom: true }, 'expanded'],
    [{ feedback: { kind: 'error', message: 'x' } }, 'expanded'],
    [{ feedback: { kind: 'success', message: 'Atendimento encerrado.' } }, 'compact'],
    [{ feedback: { kind: 'loading', message: 'x' } }, 'compact'],
    [{ installError: 'Não foi possível abrir o instalador da atualização.' }, 'expanded'],
    [{ reportState: 'error' }, 'expanded'],
    [{ reportState: 'sent' }, 'compact'],
    [{ busy: true, busyCommand: 'join_network' }, 'expanded'],
    [{ busy: true, busyCommand: 'cleanup_usb' }, 'compact'],
    [{ busy: false, busyCommand: 'join_network' }, 'compact'],
  ];
  for (const [input, mode] of rows) assert.equal(windowMode({ ...base, ...input }), mode, JSON.stringify(input));
});
