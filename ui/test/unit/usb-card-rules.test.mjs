import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  backoffDelayMs, clientDisplayRow, emptyListTexts, fallbackDevice, filterRows, isPhoneName,
  mergeRemoteDevices, nextFailures, remoteDisplayRow, rowModel, totalText,
} from '../../src/main/usb-card-rules.js';

test('the phone-name rule', () => {
  const cases = [
    ['Pixel 7', true], ['SAMSUNG Galaxy', true], ['LG G8 ThinQ', true], ['Monitor lg', false],
    ['Redmi Note', true], ['Celular do cliente', true], ['Teclado USB', false], ['', false],
  ];
  for (const [name, phone] of cases) assert.equal(isPhoneName(name), phone, name);
});

test('both display rows and the fallback row', () => {
  assert.deepEqual(clientDisplayRow({ instanceId: 'USB\\VID_1', busId: '1-2', description: 'Pixel', vid: '18D1', pid: '4EE7', shared: true, attached: false }),
    { id: 'USB\\VID_1', name: 'Pixel', manufacturer: 'USB 1-2', className: 'USB', vid: '18D1', pid: '4EE7', mode: 'Compartilhado' });
  assert.equal(clientDisplayRow({ instanceId: 'x', description: 'y', shared: true, attached: true }).mode, 'Em uso remoto');
  assert.equal(clientDisplayRow({ instanceId: 'x', description: 'y' }).manufacturer, 'USB local');
  assert.deepEqual(remoteDisplayRow({ busId: '1-3', name: '  ', vid: '04e8', pid: '6860' }),
    { id: '1-3', name: 'USB 04E8:6860 · 1-3', manufacturer: 'VID 04e8 · PID 6860', className: 'USB', vid: '04e8', pid: '6860', mode: 'Disponível' });
  assert.equal(remoteDisplayRow({ busId: '1-3', name: ' Pixel ', vid: '18D1', pid: '4EE7' }).name, 'Pixel');
  const fallback = fallbackDevice({ id: 'USB\\VID_2', name: 'Teclado', vid: '046D', pid: 'C31C' });
  assert.deepEqual([fallback.eligible, fallback.owned, fallback.blockedReason],
    [false, false, 'Detectado no Windows. Prepare o componente USB para compartilhar.']);
});

test('the filter looks at name, manufacturer, vid and pid', () => {
  const rows = [remoteDisplayRow({ busId: '1-3', name: 'Pixel', vid: '18D1', pid: '4EE7' }),
    remoteDisplayRow({ busId: '1-4', name: 'Galaxy', vid: '04E8', pid: '6860' })];
  assert.deepEqual(filterRows(rows, '04e8').map((row) => row.id), ['1-4']);
  assert.deepEqual(filterRows(rows, 'PIXEL').map((row) => row.id), ['1-3']);
  assert.deepEqual(filterRows(rows, '').length, 2);
});

test('the technician list keeps verified imports and sorts bus ids numerically', () => {
  const reply = [{ busId: '1-10' }, { busId: '1-2' }];
  const previous = [{ busId: '1-9' }, { busId: '2-1' }];
  const usb = { attachments: [{ busId: '1-9', verified: true }, { busId: '2-1', verified: false }] };
  assert.deepEqual(mergeRemoteDevices(reply, previous, usb).map((d) => d.busId), ['1-2', '1-9', '1-10']);
});

test('back-off 4, 8, 16 and 30 s, and back to 4 s after a success', () => {
  let failures = 0;
  const delays = [];
  for (let i = 0; i < 4; i += 1) {
    failures = nextFailures(failures, false);
    delays.push(backoffDelayMs(failures));
  }
  assert.deepEqual([backoffDelayMs(0), ...delays], [4000, 8000, 16000, 30000, 30000]);
  assert.equal(backoffDelayMs(nextFailures(failures, true)), 4000);
});

test('the reason chain, first that applies', () => {
  const row = { id: 'USB\\VID_1', name: 'Pixel', manufacturer: 'USB 1-2', mode: 'Local' };
  const client = { instanceId: 'USB\\VID_1', eligible: true, owned: false, shared: false, blockedReason: null };
  const base = { edition: 'client', row, client, attachment: null, busy: false, busyCommand: '', busyArgs: {}, awaitedShare: null, componentMissing: false, sessionReady: true };
  const reason = (change) => rowModel({ ...base, ...change }).reason;
  assert.equal(reason({ busy: true, busyCommand: 'share_usb_device', busyArgs: { instanceId: 'USB\\VID_1' } }), 'Compartilhando…');
  assert.equal(reason({ awaitedShare: 'USB\\VID_1' }), 'Confirmando compartilhamento…');
  assert.equal(reason({ busy: true, busyCommand: 'cleanup_usb' }), 'Outra operação está em andamento.');
  assert.equal(reason({ client: { ...client, owned: true, blockedReason: 'x' } }), '');
  assert.equal(reason({ client: { ...client, blockedReason: 'Hub.' } }), 'Hub.');
  assert.equal(reason({ componentMissing: true }), 'O componente USB não está preparado. Execute o instalador do Vimbo.');
  assert.equal(reason({ client: { ...client, eligible: false } }), 'Este dispositivo não está disponível para redirecionamento.');
  assert.equal(reason({ client: { ...client, shared: true } }), 'Compartilhado fora do Vimbo. Encerre o compartilhamento original para continuar.');
  assert.equal(reason({ sessionReady: false }), 'A conexão ainda está sendo preparada.');
  assert.equal(reason({}), '');
  const technician = { ...base, edition: 'technician', client: null, remote: { busId: '1-2', eligible: true }, row: { ...row, id: '1-2' } };
  assert.equal(rowModel({ ...technician, attachment: { busId: '1-2', verified: false } }).reason,
    'A conexão USB ainda não foi confirmada. Use Limpar USB.');
  const connected = rowModel({ ...technician, attachment: { busId: '1-2', port: 3, verified: true } });
  assert.deepEqual([connected.action, connected.release, connected.note, connected.buttonClass, connected.mode],
    ['Cancelar', true, 'Conectado', 'danger-button', 'Dispositivo móvel']);
  assert.equal(rowModel({ ...technician, busy: true, busyCommand: 'detach_usb_device', busyArgs: { port: 3 }, attachment: { busId: '1-2', port: 3, verified: true } }).reason, 'Desconectando…');
});

test('totals and the empty list', () => {
  assert.equal(totalText(1, { edition: 'client' }), '1 dispositivo local');
  assert.equal(totalText(2, { edition: 'technician' }), '2 dispositivos remotos');
  assert.equal(totalText(0, { query: 'x', edition: 'client' }), '0 dispositivos no filtro');
  assert.deepEqual(emptyListTexts({ query: 'x', edition: 'client', desktop: true }),
    { heading: 'Nenhum dispositivo neste filtro', line: 'Tente outro nome ou VID/PID.' });
  assert.deepEqual(emptyListTexts({ edition: 'technician', sessionReady: true, desktop: true }),
    { heading: 'Aguardando compartilhamento', line: 'Compartilhe um dispositivo no Cliente. A lista é atualizada automaticamente.' });
  assert.equal(emptyListTexts({ edition: 'technician', desktop: true, catalogError: 'Falha.' }).line, 'Falha.');
  assert.equal(emptyListTexts({ edition: 'client', desktop: false }).line, 'Abra o aplicativo Windows para consultar.');
});
