import assert from 'node:assert/strict';
import { test } from 'node:test';
import { connectionPanelView, connectionProgress, ringDash, stepIndex } from '../../src/main/connection-progress.js';

const session = (status, vpnStatus = 'not_configured', networkReady = false) => ({ sessionId: 's1', status, vpnStatus, networkReady });
const error = (command) => ({ kind: 'error', message: 'x', retry: { command, args: {} } });

test('the progress follows the session from code to connected, first matching case wins', () => {
  const cases = [
    [{ session: null, busyCommand: '' }, ['idle', 0, 'Desconectado', 'Pronto para começar']],
    [{ session: null, busyCommand: 'join_network' }, ['connecting', 15, 'Conectando…', 'Enviando o código']],
    [{ session: session('waiting') }, ['idle', 0, 'Desconectado', 'Aguardando o cliente']],
    [{ session: session('pending') }, ['connecting', 30, 'Conectando…', 'Confirmando a conexão']],
    [{ session: session('approved') }, ['connecting', 50, 'Conectando…', 'Preparando a conexão']],
    [{ session: session('approved', 'connecting') }, ['connecting', 70, 'Conectando…', 'Preparando a conexão']],
    [{ session: session('approved', 'connected') }, ['connecting', 85, 'Conectando…', 'Aguardando o outro computador']],
    [{ session: session('approved', 'connected', true) }, ['connected', 100, 'Conectado', 'Pronto para acessar os dispositivos']],
    [{ session: session('approved', 'needs_admin') }, ['error', 50, 'Erro na conexão', 'Tente novamente para continuar']],
    [{ session: session('approved', 'needs_install') }, ['error', 50, 'Erro na conexão', 'Tente novamente para continuar']],
    [{ session: session('pending'), feedback: error('answer_session') }, ['error', 30, 'Erro na conexão', 'Tente novamente para continuar']],
    [{ session: null, feedback: error('join_network') }, ['error', 0, 'Erro na conexão', 'Tente novamente para continuar']],
    [{ session: session('pending'), feedback: error('create_network') }, ['connecting', 30, 'Conectando…', 'Confirmando a conexão']],
    [{ session: session('closed') }, ['idle', 0, 'Desconectado', 'Atendimento encerrado']],
    [{ session: session('rejected', 'connected') }, ['error', 0, 'Erro ao encerrar', 'Atendimento encerrado']],
    [{ session: session('closed'), feedback: error('end_session') }, ['error', 0, 'Erro ao encerrar', 'Atendimento encerrado']],
    [{ session: session('approved', 'connected', true), busyCommand: 'end_session' }, ['disconnecting', 0, 'Desconectando…', 'Finalizando o atendimento']],
  ];
  for (const [input, [state, percent, label, detail]] of cases) {
    assert.deepEqual(connectionProgress({ busyCommand: '', feedback: null, ...input }), { state, percent, label, detail }, JSON.stringify(input));
  }
});

test('steps: done before the index, the index current (failed on error), all done when connected', () => {
  const marks = (input) => connectionPanelView({ busyCommand: '', feedback: null, ...input }).steps.map((step) => step.mark);
  assert.deepEqual(marks({ edition: 'technician', session: null }), ['', '', '', '', '']);
  assert.deepEqual(marks({ edition: 'technician', session: session('waiting') }), ['current', '', '', '', '']);
  assert.deepEqual(marks({ edition: 'client', session: session('waiting') }), ['', '', '', '', '']);
  assert.deepEqual(marks({ edition: 'technician', session: session('pending') }), ['done', 'current', '', '', '']);
  assert.deepEqual(marks({ edition: 'technician', session: session('approved', 'needs_admin') }), ['done', 'done', 'failed', '', '']);
  assert.deepEqual(marks({ edition: 'client', session: session('approved', 'connecting') }), ['done', 'done', 'done', 'current', '']);
  assert.deepEqual(marks({ edition: 'client', session: session('approved', 'connected', true) }), ['done', 'done', 'done', 'done', 'done']);
  assert.equal(stepIndex({ state: 'connecting', percent: 85 }), 3);
});

test('the technician waiting for the client sees the invitation; the panel shows while anything happens', () => {
  const waiting = connectionPanelView({ edition: 'technician', session: session('waiting'), busyCommand: '', feedback: null });
  assert.deepEqual([waiting.label, waiting.detail, waiting.waiting, waiting.shown], ['Aguardando o cliente', 'Envie o código ao cliente para começar', true, true]);
  const clientWaiting = connectionPanelView({ edition: 'client', session: session('waiting'), busyCommand: '', feedback: null });
  assert.deepEqual([clientWaiting.label, clientWaiting.waiting], ['Desconectado', false]);
  assert.equal(connectionPanelView({ edition: 'client', session: null, busyCommand: '', feedback: null }).shown, false);
  assert.equal(connectionPanelView({ edition: 'client', session: null, busyCommand: 'join_network', feedback: null }).shown, true);
  assert.equal(connectionPanelView({ edition: 'client', session: null, busyCommand: '', feedback: error('join_network') }).shown, true);
  assert.deepEqual(connectionPanelView({ edition: 'client', session: session('pending'), busyCommand: '', feedback: null }).steps.map((s) => s.name), [
    'Código',
    'Confirmação',
    'Preparando',
    'Conectando',
    'Conectado',
  ]);
});

test('the ring fill is the circumference less the percent, with one decimal', () => {
  assert.deepEqual(ringDash(0), { dashArray: '326.7', dashOffset: '326.7' });
  assert.deepEqual(ringDash(50), { dashArray: '326.7', dashOffset: '163.4' });
  assert.deepEqual(ringDash(100), { dashArray: '326.7', dashOffset: '0.0' });
  assert.deepEqual(ringDash(140), { dashArray: '326.7', dashOffset: '0.0' });
  assert.deepEqual(ringDash(-5), { dashArray: '326.7', dashOffset: '326.7' });
});
