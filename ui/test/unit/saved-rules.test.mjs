import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  checkMachineName, confirmedGrant, connectState, filterMachines, grantRow,
  intentAfterSync, intentReady, lastActivity, mayGrant, presencePill,
} from '../../src/main/saved-rules.js';
import { serverRow, tunnelRow, usbRow } from '../../src/main/settings-rules.js';

const online = { id: 'a', name: 'Sala', online: true, busy: false, lastSeen: 1 };

test('"Conectar" and the presence pill of a machine', () => {
  const table = [
    [{ machine: online }, true, 'Conectar sem código', 'online', 'Online'],
    [{ machine: { ...online, busy: true } }, false, 'Este computador está em atendimento', 'busy', 'Em atendimento'],
    [{ machine: { ...online, online: false } }, false, 'Aguardando o computador ficar online', 'offline', 'Offline'],
    [{ machine: online, sessionActive: true }, false, 'Encerre o atendimento atual para conectar.', 'online', 'Online'],
    [{ machine: { ...online, busy: true }, sessionActive: true }, false, 'Encerre o atendimento atual para conectar.', 'busy', 'Em atendimento'],
    [{ machine: online, pending: true }, false, 'Conectar sem código', 'online', 'Online'],
    [{ machine: online, busy: true }, false, 'Conectar sem código', 'online', 'Online'],
  ];
  for (const [input, enabled, title, kind, text] of table) {
    assert.deepEqual(connectState({ pending: false, busy: false, sessionActive: false, ...input }), { enabled, title });
    assert.deepEqual(presencePill(input.machine), { kind, text });
  }
});

test('the last activity in Brazilian local time', () => {
  assert.equal(lastActivity(0), 'Sem atividade registrada');
  assert.equal(lastActivity(undefined), 'Sem atividade registrada');
  assert.equal(lastActivity(Number.NaN), 'Sem atividade registrada');
  assert.equal(lastActivity(1e20), 'Sem atividade registrada');
  assert.equal(lastActivity(Date.parse('2025-03-01T12:05:00Z') / 1000, 'America/Sao_Paulo'), 'Última atividade: 01/03 · 09:05');
});

test('the search ignores letter case, matches inside names and keeps the indexes of the whole list', () => {
  const machines = [{ name: 'Sala Ágil' }, { name: 'Recepção' }, { name: 'sala 2' }];
  assert.deepEqual(filterMachines(machines, 'SALA').map((entry) => entry.index), [0, 2]);
  assert.deepEqual(filterMachines(machines, 'ágil').map((entry) => entry.index), [0]);
  assert.deepEqual(filterMachines(machines, '').length, 3);
});

test('rename limits: 1 to 64 characters after trimming, counted as code points', () => {
  const limit = 'Digite um nome de 1 a 64 caracteres.';
  assert.deepEqual(checkMachineName('   '), { ok: false, error: limit });
  assert.deepEqual(checkMachineName('a'.repeat(65)), { ok: false, error: limit });
  assert.deepEqual(checkMachineName('é'.repeat(64)), { ok: true, name: 'é'.repeat(64) });
  assert.deepEqual(checkMachineName('  Sala  '), { ok: true, name: 'Sala' });
});

test('grant rows: pending, not ready and ready', () => {
  assert.deepEqual(grantRow({ technicianName: '', revocationPending: true, message: null }), {
    name: 'Técnico autorizado', line: 'Revogação pendente', hint: 'Conecte à internet para concluir a revogação.', button: 'Tentar revogar',
  });
  assert.deepEqual(grantRow({ technicianName: 'Ana', backgroundReady: false, message: 'Sem tarefa.' }), {
    name: 'Ana', line: 'Início automático indisponível', hint: 'Sem tarefa.', button: 'Revogar',
  });
  assert.equal(grantRow({ technicianName: 'Ana', backgroundReady: true }).hint, null);
});

const session = { sessionId: 's1', mode: 'remote', status: 'approved', networkReady: true };
const remote = { state: 'connected', sessionId: 's1', controlEnabled: true, frames: 1 };

test('a grant may be given only over the controlled screen with a frame of this session', () => {
  assert.equal(mayGrant({ edition: 'client', session, remote }), true);
  assert.equal(mayGrant({ edition: 'technician', session, remote }), false);
  assert.equal(mayGrant({ edition: 'client', session, remote: { ...remote, frames: 0 } }), false);
  assert.equal(mayGrant({ edition: 'client', session, remote: { ...remote, controlEnabled: false } }), false);
  assert.equal(mayGrant({ edition: 'client', session, remote: { ...remote, sessionId: 's2' } }), false);
  assert.equal(mayGrant({ edition: 'client', session, remote: { ...remote, state: 'waiting' } }), false);
});

test('the intent after a sync and when it may ask for the grant', () => {
  const bound = { sessionId: 's1', submitted: true, attempted: false, state: 'waiting' };
  assert.equal(intentAfterSync(bound, session), bound);
  assert.equal(intentAfterSync(bound, null), null);
  assert.equal(intentAfterSync(bound, { ...session, sessionId: 's2' }), null);
  assert.equal(intentAfterSync(bound, { ...session, status: 'closed' }), null);
  const early = { sessionId: null, submitted: false, state: 'waiting' };
  assert.equal(intentAfterSync(early, null), early);
  assert.equal(intentAfterSync(early, session), null);
  assert.equal(intentAfterSync({ ...early, submitted: true }, session).submitted, true);

  const context = { edition: 'client', session, remote };
  const ready = (input) => intentReady({ intent: bound, session, forced: false, pending: false, loading: false, context, ...input });
  assert.equal(ready({}), true);
  assert.equal(ready({ intent: { ...bound, attempted: true } }), false);
  assert.equal(ready({ intent: { ...bound, attempted: true }, forced: true }), true);
  assert.equal(ready({ intent: { ...bound, state: 'preparing' }, forced: true }), false);
  assert.equal(ready({ pending: true }), false);
  assert.equal(ready({ session: { ...session, mode: 'usb' } }), false);
  assert.equal(ready({ context: { ...context, remote: { ...remote, frames: 0 } } }), false);
});

test('only a reply with an id and backgroundReady exactly true confirms a grant', () => {
  assert.equal(confirmedGrant({ id: 'x', backgroundReady: true }), true);
  assert.equal(confirmedGrant({ id: 'x', backgroundReady: 'true' }), false);
  assert.equal(confirmedGrant({ backgroundReady: true }), false);
  assert.equal(confirmedGrant([]), false);
  assert.equal(confirmedGrant(null), false);
});

test('settings rows', () => {
  assert.deepEqual(serverRow({ desktop: true, serverStatus: { online: true, message: 'ok' } }), { text: 'Conectado', online: true, title: 'ok' });
  assert.equal(serverRow({ desktop: true, serverStatus: { online: false, message: 'x' } }).text, 'Indisponível');
  assert.equal(serverRow({ desktop: false, serverStatus: {} }).text, 'Prévia');
  assert.equal(usbRow(null), 'Aguardando consulta');
  assert.equal(usbRow(true), 'Instalado');
  assert.equal(usbRow(false), 'Precisa preparar');
  assert.equal(tunnelRow({ vpnStatus: 'connected', networkReady: true }), 'Ativa nos dois computadores');
  assert.equal(tunnelRow({ vpnStatus: 'connected', networkReady: false }), 'Aguardando o cliente');
  assert.equal(tunnelRow({ vpnStatus: 'connecting' }), 'Preparando');
  assert.equal(tunnelRow(null), 'Inativa');
});
