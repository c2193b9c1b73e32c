import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  UNCONFIRMED,
  acceptedStatus,
  amountText,
  cssPosition,
  dragOutcome,
  initialStatus,
  pollDelay,
  progressView,
  sizeText,
  startCommand,
  transferView,
} from '../../src/remote/transfer-rules.js';

const status = (overrides) => ({ ...initialStatus(), ...overrides });

test('amounts are shown in MB, KB or whole bytes at the 1024 and 1,048,576 boundaries', () => {
  const table = [
    [0, '0 B'],
    [-5, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1_048_575, '1024.0 KB'],
    [1_048_576, '1.0 MB'],
    [1_572_864, '1.5 MB'],
    [5_242_880, '5.0 MB'],
    [NaN, '0 B'],
  ];
  for (const [bytes, text] of table) assert.equal(amountText(bytes), text, `${bytes}`);
});

test('the size reads the amounts when a total is known, else the file count', () => {
  const table = [
    [{ totalBytes: 5_242_880, transferredBytes: 1_572_864, files: 2 }, '1.5 MB / 5.0 MB'],
    [{ totalBytes: 2048, transferredBytes: 0 }, '0 B / 2.0 KB'],
    [{ files: 3 }, '3 arquivos'],
    [{ files: 1 }, '1 arquivo'],
    [{}, ''],
  ];
  for (const [fields, text] of table) assert.equal(sizeText(status(fields)), text, JSON.stringify(fields));
});

test('the progress bar shows a bounded value while busy, 100 when done, and nothing otherwise', () => {
  const table = [
    [{ state: 'working', totalBytes: 5_242_880, transferredBytes: 1_572_864 }, true, { hidden: false, value: 30 }],
    [{ state: 'working', totalBytes: 100, transferredBytes: 100 }, true, { hidden: false, value: 99 }],
    [{ state: 'working', totalBytes: 100, transferredBytes: 250 }, true, { hidden: false, value: 99 }],
    [{ state: 'working', totalBytes: 100, transferredBytes: -3 }, true, { hidden: false, value: 0 }],
    [{ state: 'working', totalBytes: 100, transferredBytes: Infinity }, true, { hidden: false, value: null }],
    [{ state: 'working', totalBytes: 0, files: 3 }, true, { hidden: false, value: null }],
    [{ state: 'done', totalBytes: 100, transferredBytes: 40 }, false, { hidden: false, value: 100 }],
    [{ state: 'error', totalBytes: 100, transferredBytes: 40 }, false, { hidden: true, value: null }],
    [{ state: 'cancelled' }, false, { hidden: true, value: null }],
    // A start that is still dispatching is busy before any state arrives.
    [{ state: 'idle' }, true, { hidden: false, value: null }],
  ];
  for (const [fields, busy, view] of table) assert.deepEqual(progressView(status(fields), busy), view, JSON.stringify(fields));
});

test('the poll waits 500 ms and doubles with each failure in a row up to 5 s', () => {
  assert.deepEqual([0, 1, 2, 3, 4, 5, 30].map(pollDelay), [500, 1000, 2000, 4000, 5000, 5000, 5000]);
});

test('a reply is accepted only with one of the five states; other members are read defensively', () => {
  for (const bad of [null, undefined, 'working', [], {}, { state: 'running' }, { state: 'WORKING' }]) {
    assert.equal(acceptedStatus(bad), null, JSON.stringify(bad));
  }
  assert.deepEqual(acceptedStatus({ state: 'done', operation: 'paste', files: 2, totalBytes: 10, transferredBytes: 10, message: 'ok', extra: 1 }), {
    state: 'done',
    operation: 'paste',
    files: 2,
    totalBytes: 10,
    transferredBytes: 10,
    message: 'ok',
  });
  assert.deepEqual(acceptedStatus({ state: 'working', files: '3', totalBytes: null, message: 7 }), status({ state: 'working' }));
  assert.equal(UNCONFIRMED, 'A transferência não foi confirmada.');
});

test('each start calls its command with its arguments', () => {
  assert.deepEqual(startCommand('copy'), { command: 'remote_clipboard_copy', args: { cut: false } });
  assert.deepEqual(startCommand('cut'), { command: 'remote_clipboard_copy', args: { cut: true } });
  assert.deepEqual(startCommand('paste'), { command: 'remote_clipboard_paste', args: {} });
  assert.deepEqual(startCommand('files', { x: 0.25, y: 0.5 }), { command: 'remote_files_drop', args: { x: 0.25, y: 0.5 } });
  assert.equal(startCommand('move'), null);
});

test('the strip label, cancel button and tools follow the state, the start and the cancel', () => {
  const view = (state, { dispatching = false, cancelling = false, sharing = true } = {}) =>
    transferView({ state: status(state), dispatching, cancelling }, sharing);
  const labels = [
    [{ state: 'working', operation: 'copy' }, {}, 'Copiando do Cliente…'],
    [{ state: 'working', operation: 'paste' }, {}, 'Colando no Cliente…'],
    [{ state: 'working', operation: 'files' }, {}, 'Enviando arquivos…'],
    [{ state: 'working', operation: 'files', message: 'Falha temporária.' }, {}, 'Falha temporária.'],
    [{ state: 'working', operation: 'files', message: 'Falha temporária.' }, { cancelling: true }, 'Cancelando…'],
    [{ state: 'done' }, {}, 'Transferência concluída'],
    [{ state: 'done', message: 'Texto enviado; colagem solicitada.' }, {}, 'Texto enviado; colagem solicitada.'],
    [{ state: 'cancelled', message: 'Transferência cancelada.' }, {}, 'Transferência cancelada'],
    [{ state: 'error' }, {}, 'Não foi possível transferir.'],
    [{ state: 'error', message: 'Envie até 64 arquivos por vez.' }, {}, 'Envie até 64 arquivos por vez.'],
  ];
  for (const [state, panel, label] of labels) assert.equal(view(state, panel).strip.label, label, JSON.stringify([state, panel]));

  const idle = view({ state: 'idle' });
  assert.equal(idle.strip.hidden, true);
  assert.equal(idle.cancel.hidden, true);
  assert.equal(idle.toolsDisabled, false);
  assert.equal(view({ state: 'idle' }, { sharing: false }).toolsDisabled, true);
  assert.equal(view({ state: 'idle' }, { sharing: false }).overlayForcedHidden, true);

  const dispatching = view({ state: 'working', operation: 'copy' }, { dispatching: true });
  assert.deepEqual(dispatching.cancel, { hidden: false, disabled: true, text: 'Cancelar' });
  assert.equal(dispatching.toolsDisabled, true);
  assert.equal(dispatching.strip.busy, true);
  assert.equal(dispatching.overlayForcedHidden, true);
  assert.deepEqual(view({ state: 'working' }, { cancelling: true }).cancel, { hidden: false, disabled: true, text: 'Cancelando…' });
  assert.deepEqual(view({ state: 'working' }).cancel, { hidden: false, disabled: false, text: 'Cancelar' });
  const done = view({ state: 'done' });
  assert.equal(done.strip.hidden, false);
  assert.equal(done.strip.busy, false);
  assert.equal(done.cancel.hidden, true);
});

test('drag positions become CSS pixels by the device pixel ratio, 1 when unknown', () => {
  assert.deepEqual(cssPosition({ x: 300, y: 150 }, 1.5), { x: 200, y: 100 });
  assert.deepEqual(cssPosition({ x: 300, y: 150 }, undefined), { x: 300, y: 150 });
  assert.deepEqual(cssPosition({ x: 300, y: 150 }, 0), { x: 300, y: 150 });
  for (const bad of [null, undefined, {}, { x: '3', y: 4 }, { x: 1, y: NaN }]) assert.equal(cssPosition(bad, 1), null);
});

test('the overlay shows over the image while nothing is busy, and only a drop there starts files', () => {
  const point = { x: 0.5, y: 0.5 };
  const table = [
    ['enter', point, false, { overlayShown: true, startFiles: false }],
    ['over', point, false, { overlayShown: true, startFiles: false }],
    ['over', null, false, { overlayShown: false, startFiles: false }],
    ['over', point, true, { overlayShown: false, startFiles: false }],
    ['leave', null, false, { overlayShown: false, startFiles: false }],
    ['drop', point, false, { overlayShown: false, startFiles: true }],
    ['drop', null, false, { overlayShown: false, startFiles: false }],
    ['drop', point, true, { overlayShown: false, startFiles: false }],
  ];
  for (const [type, at, busy, outcome] of table) assert.deepEqual(dragOutcome(type, at, busy), outcome, `${type} ${JSON.stringify(at)} ${busy}`);
});
