import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  DEFAULT_SETTINGS,
  changedSettings,
  currentSettings,
  readContext,
  viewerTheme,
  viewerView,
} from '../../src/remote/viewer-rules.js';
import { createViewerPageState } from '../../src/remote/viewer-state.js';

const MANUAL = { mode: 'manual', width: 1600, height: 900, fps: 20, bitrateKbps: 50000, quality: 60 };

function snapshot(overrides = {}) {
  return {
    state: 'connected',
    sessionId: 'remota-1',
    controlEnabled: true,
    settings: { ...DEFAULT_SETTINGS },
    effectiveSettings: { mode: 'auto', width: 1280, height: 720, fps: 15, bitrateKbps: 4000, quality: 65 },
    configurationPending: false,
    rttMs: 48,
    fps: 14.6,
    bitrateKbps: 3850,
    encodeMs: 9.4,
    privacyEnabled: false,
    privacyPending: false,
    privacyError: null,
    message: null,
    ...overrides,
  };
}

function render({ remote = {}, page = {} } = {}) {
  return viewerView(
    { state: snapshot(remote.state), hasFrame: remote.hasFrame ?? true, inputMessage: remote.inputMessage ?? '' },
    { ...createViewerPageState(), ...page },
  );
}

test('the error text: the view\'s error first, then input, page, privacy and context texts', () => {
  const all = { inputMessage: 'entrada', message: 'página', privacyError: 'privacidade', contextError: 'contexto' };
  const cases = [
    { state: { state: 'error', message: 'Canal caiu.', privacyError: all.privacyError }, input: all.inputMessage, page: all, text: 'Canal caiu.' },
    { state: { state: 'error', message: '' }, input: all.inputMessage, page: all, text: 'O acesso remoto foi interrompido.' },
    { state: { state: 'error', message: null }, input: '', page: {}, text: 'O acesso remoto foi interrompido.' },
    { state: { privacyError: all.privacyError }, input: all.inputMessage, page: all, text: 'entrada' },
    { state: { privacyError: all.privacyError }, input: '', page: all, text: 'página' },
    { state: { privacyError: all.privacyError }, input: '', page: { contextError: 'contexto' }, text: 'privacidade' },
    { state: { privacyError: null }, input: '', page: { contextError: 'contexto' }, text: 'contexto' },
    { state: { state: 'stopped' }, input: '', page: {}, text: '' },
  ];
  for (const { state, input, page, text } of cases) {
    const shown = render({ remote: { state, inputMessage: input }, page: { message: page.message ?? '', contextError: page.contextError ?? '' } });
    assert.equal(shown.error.text, text, JSON.stringify({ state, input, page }));
    assert.equal(shown.error.hidden, text === '');
  }
});

test('the retry button shows only for an error or a stopped view; the placeholder follows the error and the frame', () => {
  const retries = ['idle', 'starting', 'waiting', 'connected', 'stopped', 'error'].map(
    (state) => [state, !render({ remote: { state: { state } } }).error.retryHidden],
  );
  assert.deepEqual(retries, [
    ['idle', false],
    ['starting', false],
    ['waiting', false],
    ['connected', false],
    ['stopped', true],
    ['error', true],
  ]);
  assert.deepEqual(render({ remote: { hasFrame: false } }).placeholder, { hidden: false, text: 'Aguardando a tela do Cliente' });
  assert.deepEqual(render({ remote: { hasFrame: false }, page: { contextError: 'x' } }).placeholder, {
    hidden: false,
    text: 'A imagem está indisponível.',
  });
  assert.equal(render({ remote: { hasFrame: true } }).placeholder.hidden, true);
  assert.equal(render({ remote: { inputMessage: 'x' } }).hint, 'Clique na tela para tentar controlar novamente.');
  assert.equal(render().hint, 'Clique na tela para usar mouse e teclado.');
});

test('the connection state: ended first, then live, waiting for a picture and the view\'s states', () => {
  const cases = [
    { state: 'connected', hasFrame: true, ended: true, text: 'Atendimento encerrado', live: false },
    { state: 'connected', hasFrame: true, ended: false, text: 'Ao vivo', live: true },
    { state: 'connected', hasFrame: false, ended: false, text: 'Aguardando imagem…', live: false },
    { state: 'starting', hasFrame: false, ended: false, text: 'Preparando…', live: false },
    { state: 'error', hasFrame: true, ended: false, text: 'Conexão interrompida', live: false },
    { state: 'stopped', hasFrame: false, ended: false, text: 'Acesso encerrado', live: false },
    { state: 'waiting', hasFrame: false, ended: false, text: 'Aguardando Cliente…', live: false },
    { state: 'idle', hasFrame: false, ended: false, text: 'Aguardando Cliente…', live: false },
  ];
  for (const { state, hasFrame, ended, text, live } of cases) {
    assert.deepEqual(render({ remote: { state: { state }, hasFrame }, page: { ended } }).connection, { text, live }, state);
  }
});

test('the stream controls lock while applying, while the customer confirms, and while not connected', () => {
  const cases = [
    { state: {}, page: {}, disabled: false, status: '1280×720 · 15 FPS · Auto' },
    { state: { settings: MANUAL }, page: {}, disabled: false, status: '1280×720 · 15 FPS' },
    { state: {}, page: { applying: true }, disabled: true, status: 'Ajustando…' },
    { state: { configurationPending: true }, page: {}, disabled: true, status: 'Aguardando Cliente…' },
    { state: { configurationPending: true }, page: { applying: true }, disabled: true, status: 'Ajustando…' },
    { state: { state: 'waiting', effectiveSettings: null }, page: {}, disabled: true, status: 'Aguardando confirmação' },
  ];
  for (const { state, page, disabled, status } of cases) {
    const { stream } = render({ remote: { state }, page });
    assert.deepEqual([stream.disabled, stream.status], [disabled, status], JSON.stringify({ state, page }));
  }
  const manual = render({ remote: { state: { settings: MANUAL } } }).stream;
  assert.deepEqual(manual.values, { resolution: '1600', fps: '20', bandwidth: '50000' });
  assert.equal(manual.autoPressed, false);
  assert.equal(render({ remote: { state: { settings: undefined } } }).stream.values.resolution, '1920', 'the defaults without settings');
  assert.equal(render({ page: { applying: true } }).stream.keepChoices, true);
});

test('latency levels follow the rounded value; without a connection or a value it is unknown', () => {
  const cases = [
    [{ rttMs: 0 }, '— ms', 'unknown'],
    [{ rttMs: undefined }, '— ms', 'unknown'],
    [{ rttMs: Number.NaN }, '— ms', 'unknown'],
    [{ rttMs: -3 }, '— ms', 'unknown'],
    [{ rttMs: 12.4 }, '12 ms', 'good'],
    [{ rttMs: 200 }, '200 ms', 'good'],
    [{ rttMs: 201 }, '201 ms', 'medium'],
    [{ rttMs: 500.4 }, '500 ms', 'medium'],
    [{ rttMs: 501 }, '501 ms', 'high'],
    [{ rttMs: 501, state: 'waiting' }, '— ms', 'unknown'],
  ];
  for (const [state, text, level] of cases) {
    assert.deepEqual(render({ remote: { state } }).latency, { text, level }, JSON.stringify(state));
  }
});

test('metrics name the parts that apply', () => {
  assert.equal(render().metrics, '15 FPS · 3.9 Mbps · 9 ms codificação');
  assert.equal(render({ remote: { state: { fps: undefined, encodeMs: undefined } } }).metrics, '0 FPS · 3.9 Mbps');
  assert.equal(render({ remote: { state: { state: 'waiting', bitrateKbps: 100000 } } }).metrics, '100.0 Mbps · 9 ms codificação');
  assert.equal(render({ remote: { state: { state: 'idle', bitrateKbps: null, encodeMs: null } } }).metrics, '');
});

test('the privacy button follows the request, the customer and the connection', () => {
  const cases = [
    [{}, {}, { pressed: false, disabled: false, text: 'Tela escura' }],
    [{ privacyEnabled: true }, {}, { pressed: true, disabled: false, text: 'Tela escura ativa' }],
    [{}, { privacyBusy: true }, { pressed: false, disabled: true, text: 'Aguardando Cliente…' }],
    [{ privacyEnabled: true, privacyPending: true }, {}, { pressed: true, disabled: true, text: 'Aguardando Cliente…' }],
    [{ state: 'waiting' }, {}, { pressed: false, disabled: true, text: 'Tela escura' }],
  ];
  for (const [state, page, expected] of cases) {
    const { pressed, disabled, text } = render({ remote: { state }, page }).privacy;
    assert.deepEqual({ pressed, disabled, text }, expected, JSON.stringify({ state, page }));
  }
  assert.equal(render().privacy.title, 'Escurecer a tela física do Cliente');
  assert.equal(render({ remote: { state: { privacyError: 'Recusada.' } } }).privacy.title, 'Recusada.');
});

test('the report button and status by report state', () => {
  const cases = [
    ['idle', '', { disabled: false, busy: false, text: 'Enviar relatório', status: '' }],
    ['loading', '', { disabled: true, busy: true, text: 'Enviando…', status: '' }],
    ['sent', 'ab'.repeat(16), { disabled: false, busy: false, text: 'Enviar relatório', status: `Relatório: ${'ab'.repeat(16)}` }],
    ['error', '', { disabled: false, busy: false, text: 'Tentar envio', status: 'Falha no envio. Tente novamente.' }],
  ];
  for (const [reportState, reportReference, expected] of cases) {
    assert.deepEqual(render({ page: { reportState, reportReference } }).report, expected, reportState);
  }
});

test('a stream change lays itself over the current settings and keeps the rest', () => {
  assert.deepEqual(changedSettings(MANUAL, { kind: 'auto' }), { ...MANUAL, mode: 'auto' });
  assert.deepEqual(changedSettings({ ...MANUAL, mode: 'auto' }, { kind: 'auto' }), MANUAL);
  assert.deepEqual(changedSettings(DEFAULT_SETTINGS, { kind: 'resolution', value: '1280' }), {
    mode: 'manual',
    width: 1280,
    height: 720,
    fps: 30,
    bitrateKbps: 6000,
    quality: 75,
  });
  assert.deepEqual(changedSettings(MANUAL, { kind: 'fps', value: '5' }), { ...MANUAL, fps: 5 });
  assert.deepEqual(changedSettings({ ...MANUAL, mode: 'auto' }, { kind: 'bandwidth', value: '100000' }), { ...MANUAL, bitrateKbps: 100000 });
  // A bandwidth chosen, then AUTO again: the bandwidth stays as the automatic mode's ceiling.
  const chosen = changedSettings(DEFAULT_SETTINGS, { kind: 'bandwidth', value: '20000' });
  assert.deepEqual(changedSettings(chosen, { kind: 'auto' }), { ...DEFAULT_SETTINGS, bitrateKbps: 20000 });
  // Only the six fields go out, in their order.
  assert.deepEqual(Object.keys(changedSettings({ ...MANUAL, extra: 1 }, { kind: 'auto' })), ['mode', 'width', 'height', 'fps', 'bitrateKbps', 'quality']);
  for (const change of [{ kind: 'resolution', value: '1366' }, { kind: 'fps', value: '60' }, { kind: 'bandwidth', value: '' }, { kind: 'quality', value: '50' }]) {
    assert.equal(changedSettings(MANUAL, change), null, JSON.stringify(change));
  }
  assert.equal(currentSettings({ settings: null }), DEFAULT_SETTINGS);
  assert.equal(currentSettings({ settings: MANUAL }), MANUAL);
});

test('a context reply counts only for the technician edition', () => {
  const session = { mode: 'remote', status: 'approved', sessionId: 'remota-1', networkReady: true, peerLabel: 'Notebook' };
  for (const reply of [null, undefined, 'technician', [], { role: 'client', session }, { session }]) {
    assert.equal(readContext(reply), null, JSON.stringify(reply));
  }
  assert.deepEqual(readContext({ role: 'technician', session, fullscreen: true }), {
    session,
    peerName: 'Notebook',
    fullscreen: true,
    transferSessionId: 'remota-1',
    ended: false,
  });
  const cases = [
    [{ ...session, peerLabel: '' }, { peerName: 'Controle remoto', transferSessionId: 'remota-1', ended: false }],
    [{ ...session, peerLabel: 7 }, { peerName: 'Controle remoto', transferSessionId: 'remota-1', ended: false }],
    [{ ...session, networkReady: false }, { peerName: 'Notebook', transferSessionId: null, ended: false }],
    [{ ...session, status: 'pending' }, { peerName: 'Notebook', transferSessionId: null, ended: false }],
    [{ ...session, mode: 'usb' }, { peerName: 'Notebook', transferSessionId: null, ended: false }],
    [{ ...session, status: 'closed' }, { peerName: 'Notebook', transferSessionId: null, ended: true }],
    [{ ...session, status: 'rejected' }, { peerName: 'Notebook', transferSessionId: null, ended: true }],
    [null, { peerName: 'Controle remoto', transferSessionId: null, ended: true }],
  ];
  for (const [given, expected] of cases) {
    const { peerName, transferSessionId, ended } = readContext({ role: 'technician', session: given, fullscreen: 'sim' });
    assert.deepEqual({ peerName, transferSessionId, ended }, expected, JSON.stringify(given));
  }
  assert.equal(readContext({ role: 'technician', session, fullscreen: 'sim' }).fullscreen, null, 'only a boolean counts');
});

test('the viewer\'s theme: the stored choice, else the system; dark when storage cannot be read', () => {
  const cases = [
    [{ readable: true, stored: 'dark', prefersDark: false }, 'dark'],
    [{ readable: true, stored: 'light', prefersDark: true }, 'light'],
    [{ readable: true, stored: null, prefersDark: true }, 'dark'],
    [{ readable: true, stored: 'Dark', prefersDark: false }, 'light'],
    [{ readable: true, stored: null, prefersDark: false }, 'light'],
    [{ readable: false, stored: 'light', prefersDark: false }, 'dark'],
  ];
  for (const [given, theme] of cases) assert.equal(viewerTheme(given), theme, JSON.stringify(given));
});
