import assert from 'node:assert/strict';
import { test } from 'node:test';
import { accessCardModel, codeShown, remoteSectionModel } from '../../src/main/dashboard-rules.js';

process.env.TZ = 'America/Sao_Paulo';
const now = Date.parse('2025-03-01T12:00:00Z') / 1000;
const waiting = { sessionId: 's1', mode: 'usb', status: 'waiting', code: '48213', expiresAt: now + 600, vpnStatus: 'not_configured', networkReady: false };
const idleUsb = { status: 'idle', shares: [], attachments: [], message: '' };

test('the code shows only as five digits, waiting and not yet expired', () => {
  assert.equal(codeShown(waiting, now), true);
  assert.equal(codeShown({ ...waiting, expiresAt: now }, now), false);
  assert.equal(codeShown({ ...waiting, status: 'pending' }, now), false);
  assert.equal(codeShown({ ...waiting, code: '4821' }, now), false);
  assert.equal(codeShown({ ...waiting, code: '<b>1</b>' }, now), false);
  assert.equal(codeShown(null, now), false);
});

test('the code card: a code with its expiry time, or the button that creates one', () => {
  const card = (input) => accessCardModel({ usbStatus: idleUsb, busy: false, busyCommand: '', nowSeconds: now, ...input });
  assert.deepEqual(card({ session: waiting }), {
    kind: 'code',
    shown: true,
    code: '48213',
    expiry: '09:10',
    generate: { disabled: true, label: 'Gerar código OTP' },
  });
  const expired = card({ session: { ...waiting, expiresAt: now - 1 } });
  assert.deepEqual([expired.shown, expired.code, expired.generate.disabled], [false, 'Código de acesso', true]);
  assert.deepEqual(card({ session: null }).generate, { disabled: false, label: 'Gerar código OTP' });
  assert.deepEqual(card({ session: null, busy: true, busyCommand: 'create_network' }).generate, { disabled: true, label: 'Criando código…' });
  assert.deepEqual(card({ session: null, busy: true, busyCommand: 'cleanup_usb' }).generate, { disabled: true, label: 'Gerar código OTP' });
});

test('the running attendance: peer, readiness, chips and its one action', () => {
  const card = (session, usbStatus = idleUsb) => accessCardModel({ session, usbStatus, busy: false, busyCommand: '', nowSeconds: now });
  const pending = card({ ...waiting, status: 'pending', peerLabel: '' });
  assert.deepEqual(pending, {
    kind: 'attendance',
    heading: 'Cliente conectado',
    status: 'Conexão automática',
    ready: false,
    chips: ['Windows', 'USB', 'Preparando'],
    action: null,
  });
  const ready = card({ ...waiting, status: 'approved', networkReady: true, peerLabel: 'Loja Centro' });
  assert.deepEqual([ready.heading, ready.status, ready.chips, ready.action], ['Loja Centro', 'Selecione um dispositivo abaixo.', ['Windows', 'USB', 'Pronto para uso'], { kind: 'refresh' }]);
  const attached = card({ ...waiting, status: 'approved', networkReady: true }, { ...idleUsb, attachments: [{ busId: '1-2', port: 0, verified: true }] });
  assert.deepEqual([attached.status, attached.chips[1], attached.action], ['USB conectado ao seu Windows.', 'USB conectado', { kind: 'detach', port: 0 }]);
  const unverified = card({ ...waiting, status: 'approved', networkReady: true }, { ...idleUsb, attachments: [{ busId: '1-2', port: 1, verified: false }] });
  assert.deepEqual(unverified.action, { kind: 'refresh' });
});

test('the remote section follows the remote session and refuses to start over a USB attendance', () => {
  const section = (input) => remoteSectionModel({ busy: false, busyCommand: '', opening: false, viewerError: '', ...input });
  const remote = { sessionId: 'r1', mode: 'remote', status: 'waiting', code: '55555', vpnStatus: 'not_configured', networkReady: false, peerLabel: '' };
  const ready = { ...remote, status: 'approved', vpnStatus: 'connected', networkReady: true, peerLabel: 'Loja' };

  const none = section({ session: null });
  assert.deepEqual([none.status, none.heading, none.waitingCode, none.end.hidden, none.code.hidden, none.generate.disabled, none.display.hidden], [
    'Crie um código para o Cliente entrar.',
    'Conectar ao Cliente',
    true,
    true,
    true,
    false,
    true,
  ]);
  const usb = section({ session: { ...waiting } });
  assert.deepEqual([usb.status, usb.generate.disabled], ['Encerre o atendimento USB para iniciar acesso remoto.', true]);
  const code = section({ session: remote });
  assert.deepEqual([code.status, code.heading, code.code, code.codePanelHidden, code.generate.disabled], [
    'Aguardando o Cliente inserir o código.',
    'Cliente',
    { hidden: false, text: '55555' },
    false,
    true,
  ]);
  assert.equal(section({ session: { ...remote, status: 'pending' } }).status, 'Conectando ao técnico…');
  assert.equal(section({ session: { ...remote, status: 'pending' } }).codePanelHidden, true);
  assert.equal(section({ session: { ...remote, status: 'approved' } }).status, 'Preparando a conexão…');
  assert.equal(section({ session: { ...remote, code: null } }).code.text, '— — —');
  assert.deepEqual([section({ session: ready }).status, section({ session: ready }).display.hidden], ['Tela e controle em janela separada.', false]);
  assert.deepEqual(section({ session: ready, opening: true }).display, { hidden: false, disabled: true, label: 'Abrindo…' });
  const failed = section({ session: ready, viewerError: 'Falhou.' });
  assert.deepEqual([failed.status, failed.error, failed.retry], ['Não foi possível abrir o controle.', 'Falhou.', { hidden: false, disabled: false }]);
  assert.deepEqual(section({ session: ready, viewerError: 'Falhou.', busy: true, busyCommand: 'end_session' }).end, {
    hidden: false,
    disabled: true,
    label: 'Encerrando…',
  });
  assert.deepEqual(section({ session: null, busy: true, busyCommand: 'create_remote_network' }).generate, {
    disabled: true,
    creating: true,
    label: 'Criando código…',
  });
});
