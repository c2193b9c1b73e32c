// RemoteView of the shared module on a bare 800 x 400 viewer: frame pacing, refused frames, input
// order and throttling, and the release of everything held whenever control is lost.
import assert from 'node:assert/strict';
import { pageHarness } from '../support/harness.mjs';
import { START, advance } from '../support/main-page.mjs';
import { reply } from '../support/mock-host.mjs';

const pageTest = pageHarness();

const SESSION = { mode: 'remote', sessionId: 'remota-1', status: 'approved', networkReady: true, vpnStatus: 'connected' };
// A square frame: drawn 400 x 400 in the middle of the viewer, with bands of 200 on both sides.
const CONNECTED = { state: 'connected', role: 'technician', sessionId: 'remota-1', width: 100, height: 100, fps: 10, quality: 70, frames: 1, bytes: 100, message: null, controlEnabled: true, targetFps: 10 };

async function openView(session, replies = {}) {
  const opened = await session.open('/__fixtures__/remote-view.html', {
    label: 'remote-viewer',
    clock: START,
    viewport: { width: 900, height: 500 },
    replies: {
      remote_start: reply.resolve(CONNECTED),
      remote_status: reply.hold(),
      remote_frame: reply.hold(),
      remote_input: reply.resolve(null),
      ...replies,
    },
  });
  await opened.page.waitForFunction(() => window.fixtureReady === true);
  const jpeg = await opened.page.evaluate(() => {
    const canvas = document.createElement('canvas');
    canvas.width = 100;
    canvas.height = 100;
    const context = canvas.getContext('2d');
    context.fillStyle = '#3a7bd5';
    context.fillRect(0, 0, 100, 100);
    return canvas.toDataURL('image/jpeg', 0.8).split(',')[1];
  });
  return { ...opened, jpeg: Buffer.from(jpeg, 'base64') };
}

const view = (page) =>
  page.evaluate(() => ({
    state: window.view.state.state,
    message: window.view.state.message,
    hasFrame: window.view.hasFrame,
    inputMessage: window.view.inputMessage,
    src: document.querySelector('#viewer img').getAttribute('src') ?? '',
    imageHidden: document.querySelector('#viewer img').hidden,
  }));

// Starts the session and puts one frame on show; remote_frame stays held for the next requests.
async function connectWithFrame(opened) {
  const { page, host, jpeg } = opened;
  await page.evaluate((session) => window.view.sync(session, 'technician', true), SESSION);
  await host.waitForCall('remote_start');
  await advance(page, 100);
  await host.waitForCall('remote_frame');
  await host.settleBytes('remote_frame', jpeg);
  await page.waitForFunction(() => window.view.hasFrame);
}

// Waits until the frame request in flight has ended, its picture decoded or refused: decoding
// runs in real time, so the page clock alone does not show when the next request is scheduled.
const frameSettled = (page) => page.waitForFunction(() => !window.view.frameBusy);

const inputs = async (host) => (await host.calls('remote_input')).map((call) => call.args.event);

pageTest('frames come at the stream\'s rate, one request at a time, decoded before they are shown', async (session) => {
  const { page, host, jpeg } = await openView(session);
  await page.evaluate((session) => window.view.sync(session, 'technician', true), SESSION);
  await host.waitForCall('remote_start');
  assert.deepEqual(await host.calls('remote_start'), [{ command: 'remote_start', args: {} }]);
  await advance(page, 99);
  assert.equal(await host.callCount('remote_frame'), 0);
  await advance(page, 1);
  assert.equal(await host.callCount('remote_frame'), 1);
  await advance(page, 2000);
  assert.equal(await host.callCount('remote_frame'), 1, 'no second request while one is outstanding');
  assert.equal(await host.callCount('remote_status'), 1, 'one status call at a time, once a second');

  await host.settleBytes('remote_frame', jpeg);
  await page.waitForFunction(() => window.view.hasFrame);
  const first = await view(page);
  assert.match(first.src, /^blob:/);
  assert.equal(first.imageHidden, false);

  await advance(page, 100);
  await host.waitForCall('remote_frame', 2);
  await host.settleBytes('remote_frame', Buffer.alloc(0));
  await advance(page, 0);
  assert.equal((await view(page)).src, first.src, 'an empty reply keeps the frame on show');

  await advance(page, 100);
  await host.waitForCall('remote_frame', 3);
  await host.settleBytes('remote_frame', jpeg);
  await page.waitForFunction((old) => document.querySelector('#viewer img').getAttribute('src') !== old, first.src);
  assert.deepEqual(await page.evaluate(() => window.revoked), [first.src], 'the superseded frame is revoked');

  // A new target rate paces the requests scheduled after it.
  await host.settleResolve('remote_status', { ...CONNECTED, targetFps: 5 });
  await advance(page, 100);
  await host.waitForCall('remote_frame', 4);
  await host.settleBytes('remote_frame', Buffer.alloc(0));
  await advance(page, 199);
  assert.equal(await host.callCount('remote_frame'), 4);
  await advance(page, 1);
  assert.equal(await host.callCount('remote_frame'), 5);
});

pageTest('an oversized, non-JPEG or non-binary frame stops the frames until retry', async (session) => {
  const opened = await openView(session);
  const { page, host, jpeg } = opened;
  await connectWithFrame(opened);
  const oversize = Buffer.alloc(2 * 1024 * 1024 + 1);
  oversize[0] = 0xff;
  oversize[1] = 0xd8;
  const cases = [
    { settle: () => host.settleBytes('remote_frame', oversize), message: 'A imagem recebida não foi confirmada.' },
    { settle: () => host.settleBytes('remote_frame', Buffer.from([0x89, 0x50, 0x4e, 0x47])), message: 'A imagem recebida não foi confirmada.' },
    { settle: () => host.settleResolve('remote_frame', 'ffd8'), message: 'A imagem recebida não é binária.' },
  ];
  let frames = 1;
  let starts = 1;
  for (const { settle, message } of cases) {
    await advance(page, 100);
    frames += 1;
    await host.waitForCall('remote_frame', frames);
    await settle();
    await page.waitForFunction(() => window.view.state.state === 'error');
    assert.equal((await view(page)).message, message);
    await advance(page, 3000);
    assert.equal(await host.callCount('remote_frame'), frames, `${message}: no frame until retry`);

    await page.evaluate(() => window.view.retry());
    starts += 1;
    await host.waitForCall('remote_start', starts);
    await advance(page, 100);
    frames += 1;
    await host.waitForCall('remote_frame', frames);
    const shownBefore = (await view(page)).src;
    await host.settleBytes('remote_frame', jpeg);
    await page.waitForFunction((old) => document.querySelector('#viewer img').getAttribute('src') !== old, shownBefore);
    assert.equal((await view(page)).state, 'connected');
  }
});

pageTest('input goes out in order: the press at the frame\'s edge, throttled and coalesced moves, keys, wheel and text', async (session) => {
  const opened = await openView(session);
  const { page, host } = opened;
  await connectWithFrame(opened);

  // A key held before the view took control is not sent at its release later.
  await page.keyboard.down('KeyQ');
  await page.mouse.move(150, 200);
  await page.mouse.down();
  await page.mouse.up();
  assert.deepEqual(await inputs(host), [], 'a press on the band takes no control');

  await page.mouse.move(200, 100);
  await page.mouse.down();
  await page.keyboard.up('KeyQ');
  await page.mouse.move(300, 100);
  await advance(page, 10);
  await page.mouse.move(310, 100);
  await advance(page, 10);
  await page.mouse.move(320, 200);
  await page.mouse.up();
  await page.keyboard.press('KeyA');
  await page.keyboard.down('ShiftLeft');
  await page.keyboard.down('ShiftLeft');
  await page.keyboard.up('ShiftLeft');
  await page.mouse.wheel(0, 250);
  await page.evaluate(() => {
    document.querySelector('#viewer textarea').dispatchEvent(new CompositionEvent('compositionend', { data: 'ã'.repeat(70), bubbles: true }));
  });
  await advance(page, 0);
  // The move 10 ms after the last one is left out; the release of the button repeats its point.
  assert.deepEqual(await inputs(host), [
    { kind: 'move', x: 0, y: 0.25 },
    { kind: 'button', button: 'left', down: true },
    { kind: 'move', x: 0.25, y: 0.25 },
    { kind: 'move', x: 0.3, y: 0.5 },
    { kind: 'move', x: 0.3, y: 0.5 },
    { kind: 'button', button: 'left', down: false },
    { kind: 'key', code: 'KeyA', down: true },
    { kind: 'key', code: 'KeyA', down: false },
    { kind: 'key', code: 'ShiftLeft', down: true },
    { kind: 'key', code: 'ShiftLeft', down: false },
    { kind: 'wheel', delta: -360 },
    { kind: 'text', text: 'ã'.repeat(64) },
  ]);
  assert.equal(await page.evaluate(() => document.querySelector('#viewer textarea').value), '');
});

pageTest('one input call at a time with the moves coalesced; Ctrl+C, Ctrl+X and Ctrl+V are transfers, Ctrl+Shift+C goes as keys', async (session) => {
  const opened = await openView(session, { remote_input: reply.hold() });
  const { page, host } = opened;
  await connectWithFrame(opened);
  await page.mouse.click(400, 200);
  await host.waitForCall('remote_input');
  for (const x of [420, 440, 460]) {
    await advance(page, 20);
    await page.mouse.move(x, 200);
  }
  for (const key of ['Control+KeyC', 'Control+KeyX', 'Control+KeyV', 'Control+Shift+KeyC']) await page.keyboard.press(key);
  assert.deepEqual(await page.evaluate(() => window.clipboardActions), ['copy', 'cut', 'paste']);
  assert.equal(await host.callCount('remote_input'), 1);
  let sent = 1;
  while (await host.settleResolve('remote_input', null)) {
    await advance(page, 0);
    const count = await host.callCount('remote_input');
    if (count === sent) break;
    sent = count;
  }
  const moves = (await inputs(host)).filter((event) => event.kind === 'move');
  assert.deepEqual(moves, [
    { kind: 'move', x: 0.5, y: 0.5 },
    { kind: 'move', x: 0.5, y: 0.5 },
    { kind: 'move', x: 0.65, y: 0.5 },
  ], 'only the newest move waits');
  const keys = (await inputs(host)).filter((event) => event.kind === 'key').map((event) => `${event.code}${event.down ? '↓' : '↑'}`);
  assert.deepEqual(keys, [
    'ControlLeft↓', 'ControlLeft↑', 'ControlLeft↓', 'ControlLeft↑', 'ControlLeft↓', 'ControlLeft↑',
    'ControlLeft↓', 'ShiftLeft↓', 'KeyC↓', 'KeyC↑', 'ShiftLeft↑', 'ControlLeft↑',
  ]);
});

pageTest('control is released when the focus leaves, the window blurs, the page hides, or the queue overflows', async (session) => {
  const opened = await openView(session);
  const { page, host } = opened;
  await connectWithFrame(opened);
  const releases = async () => (await inputs(host)).filter((event) => event.kind === 'release').length;

  await page.mouse.click(400, 200);
  await page.keyboard.down('KeyB');
  await page.click('#outside');
  await advance(page, 0);
  assert.equal(await releases(), 1, 'focus left the viewer');
  await page.keyboard.up('KeyB');
  assert.equal((await inputs(host)).filter((event) => event.code === 'KeyB').length, 1, 'the key released outside is not sent');

  await page.mouse.click(400, 200);
  await page.evaluate(() => window.dispatchEvent(new Event('blur')));
  await advance(page, 0);
  assert.equal(await releases(), 2, 'the window lost the focus');
  await page.evaluate(() => window.dispatchEvent(new Event('blur')));
  assert.equal(await releases(), 2, 'nothing held, nothing to release');

  await page.mouse.click(400, 200);
  const framesBefore = await host.callCount('remote_frame');
  await page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  await advance(page, 0);
  assert.equal(await releases(), 3, 'the page was hidden');
  await host.settleBytes('remote_frame', opened.jpeg);
  await frameSettled(page);
  await advance(page, 1000);
  assert.equal(await host.callCount('remote_frame'), framesBefore, 'no frames while hidden');
  await page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  await advance(page, 100);
  assert.equal(await host.callCount('remote_frame'), framesBefore + 1, 'frames again once visible');

  await host.setReply('remote_input', reply.hold());
  await page.mouse.click(400, 200);
  const held = await host.callCount('remote_input');
  for (let step = 0; step < 70; step += 1) await page.mouse.wheel(0, 100);
  await host.setReply('remote_input', reply.resolve(null));
  while (await host.settleResolve('remote_input', null)) await advance(page, 0);
  await advance(page, 0);
  const after = (await inputs(host)).slice(held);
  assert.deepEqual(after.at(-1), { kind: 'release' }, 'the overflow ended in a release');
  assert.ok(after.length < 64, `sent ${after.length} events after the overflow`);
});

pageTest('a failed input drops the queue and asks for a new click, except when the release failed', async (session) => {
  const opened = await openView(session, { remote_input: reply.reject('O controle remoto não respondeu.') });
  const { page, host } = opened;
  await connectWithFrame(opened);
  await page.mouse.move(400, 200);
  await page.mouse.down();
  await advance(page, 0);
  assert.equal((await view(page)).inputMessage, 'Não foi possível enviar o controle. Clique na tela para tentar novamente.');
  assert.equal(await host.callCount('remote_input'), 1, 'the button press behind the failed move was dropped');

  await page.mouse.up();
  await page.mouse.down();
  assert.equal((await view(page)).inputMessage, 'Não foi possível enviar o controle. Clique na tela para tentar novamente.');
  await page.evaluate(() => {
    window.view.inputMessage = '';
    window.view.release(true);
  });
  await advance(page, 0);
  assert.deepEqual((await inputs(host)).at(-1), { kind: 'release' });
  assert.equal((await view(page)).inputMessage, '', 'a failed release asks for nothing');
});

pageTest('stop releases, removes the frame and takes the program\'s snapshot; dispose drops later replies', async (session) => {
  const opened = await openView(session, { remote_stop: reply.resolve({ ...CONNECTED, state: 'stopped' }) });
  const { page, host } = opened;
  await connectWithFrame(opened);
  await advance(page, 100);
  await host.waitForCall('remote_frame', 2);
  await page.evaluate(() => window.view.stop());
  await host.waitForCall('remote_stop');
  const stopped = await view(page);
  assert.deepEqual([stopped.state, stopped.hasFrame, stopped.src, stopped.imageHidden], ['stopped', false, '', true]);
  assert.deepEqual((await inputs(host)).at(-1), { kind: 'release' }, 'stop releases even when nothing was held');
  await host.settleBytes('remote_frame', opened.jpeg);
  await frameSettled(page);
  await advance(page, 2000);
  assert.deepEqual([(await view(page)).hasFrame, await host.callCount('remote_frame'), await host.callCount('remote_status')], [false, 2, 0]);

  // A view disposed while its start is outstanding drops the reply and polls nothing more.
  await host.setReply('remote_start', reply.hold());
  await page.evaluate(() => {
    window.view.retry();
  });
  await host.waitForCall('remote_start', 2);
  await page.evaluate(() => window.view.dispose());
  await host.settleResolve('remote_start', CONNECTED);
  await advance(page, 3000);
  assert.equal((await view(page)).state, 'starting');
  assert.deepEqual([await host.callCount('remote_frame'), await host.callCount('remote_status')], [2, 0]);
});

pageTest('a refused start holds its error until the program reports the session live, a failed frame until retry', async (session) => {
  const refusal = 'Acesso remoto exige aprovação, VPN conectada e confirmação recente do servidor.';
  const { page, host } = await openView(session, { remote_start: reply.reject(refusal) });
  // The customer's view: its start loses the race, the program starts the session by itself.
  await page.evaluate((session) => window.view.sync(session, 'client', true), SESSION);
  await host.waitForCall('remote_start');
  await advance(page, 0);
  assert.deepEqual([(await view(page)).state, (await view(page)).message], ['error', refusal]);
  await advance(page, 1000);
  await host.waitForCall('remote_status');
  await host.settleResolve('remote_status', { ...CONNECTED, role: 'client', state: 'starting' });
  await advance(page, 0);
  assert.deepEqual([(await view(page)).state, (await view(page)).message], ['error', refusal], 'still held while starting');
  await advance(page, 1000);
  await host.waitForCall('remote_status', 2);
  await host.settleResolve('remote_status', { ...CONNECTED, role: 'client' });
  await advance(page, 0);
  assert.deepEqual([(await view(page)).state, (await view(page)).message], ['connected', null]);
  assert.equal(await host.callCount('remote_start'), 1, 'no second start');
});
