import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  FRAME_NOT_BINARY,
  FRAME_NOT_CONFIRMED,
  UNCONFIRMED_REMOTE,
  checkFrame,
  checkedSnapshot,
  clipboardAction,
  composedText,
  followedSession,
  frameBytes,
  frameDelay,
  letterboxPoint,
  pointerButton,
  wheelDelta,
} from '../../src/shared/remote-view-rules.js';

test('wheel steps: the sign is turned, the size rounded to 120 and kept between 120 and 480', () => {
  const cases = [
    [100, -120],
    [-40, 120],
    [250, -360],
    [3000, -480],
    [49, -120],
    [-151, 240],
    [0, null],
    [Number.NaN, null],
  ];
  for (const [deltaY, expected] of cases) assert.equal(wheelDelta(deltaY), expected, `deltaY ${deltaY}`);
});

test('letter-boxing maps client points onto the frame, edges included, bands outside', () => {
  // A square frame in an 800 x 400 box: drawn 400 x 400 from x 200, bands of 200 on both sides.
  const box = { left: 0, top: 0, width: 800, height: 400 };
  const cases = [
    { point: [200, 0], expected: { x: 0, y: 0 } },
    { point: [600, 400], expected: { x: 1, y: 1 } },
    { point: [400, 100], expected: { x: 0.5, y: 0.25 } },
    { point: [199, 200], expected: null },
    { point: [601, 200], expected: null },
    { point: [300, 401], expected: null },
  ];
  for (const { point, expected } of cases) assert.deepEqual(letterboxPoint(box, 100, 100, ...point), expected, `${point}`);
  // A tall frame gets bands beside it; a box offset on the page moves the frame with it.
  assert.equal(letterboxPoint({ left: 100, top: 50, width: 400, height: 400 }, 100, 200, 150, 250), null);
  assert.deepEqual(letterboxPoint({ left: 100, top: 50, width: 400, height: 400 }, 100, 200, 300, 250), { x: 0.5, y: 0.5 });
  assert.equal(letterboxPoint(box, 0, 0, 10, 10), null, 'no frame size');
  assert.equal(letterboxPoint({ left: 0, top: 0, width: 0, height: 0 }, 160, 90, 0, 0), null, 'no box');
});

test('frame pacing follows the target rate, then the applied and measured rates, kept to 5-30 per second', () => {
  const cases = [
    [{}, 100],
    [{ targetFps: 30 }, 1000 / 30],
    [{ targetFps: 60 }, 1000 / 30],
    [{ targetFps: 2 }, 200],
    [{ targetFps: 0, effectiveSettings: { fps: 15 }, fps: 20 }, 1000 / 15],
    [{ effectiveSettings: null, fps: 20 }, 50],
    [{ targetFps: 'fast', fps: -3 }, 100],
  ];
  for (const [snapshot, expected] of cases) assert.equal(frameDelay(snapshot), expected, JSON.stringify(snapshot));
});

test('frame replies are taken as bytes only, and shown only when small enough and starting as a JPEG', () => {
  assert.deepEqual([...frameBytes(new Uint8Array([255, 216, 1]).buffer)], [255, 216, 1]);
  assert.deepEqual([...frameBytes(new Uint8Array([9, 255, 216]).subarray(1))], [255, 216]);
  assert.deepEqual([...frameBytes([255, 216, 0])], [255, 216, 0]);
  assert.equal(frameBytes(new ArrayBuffer(0)).length, 0);
  for (const reply of ['ffd8', { 0: 255 }, null, [256], [1.5]]) {
    assert.throws(() => frameBytes(reply), { message: FRAME_NOT_BINARY }, JSON.stringify(reply));
  }
  const jpeg = new Uint8Array(2 * 1024 * 1024);
  jpeg.set([255, 216]);
  assert.doesNotThrow(() => checkFrame(jpeg));
  const oversize = new Uint8Array(2 * 1024 * 1024 + 1);
  oversize.set([255, 216]);
  for (const bytes of [oversize, new Uint8Array([255, 217]), new Uint8Array([137, 80, 78, 71]), new Uint8Array([255])]) {
    assert.throws(() => checkFrame(bytes), { message: FRAME_NOT_CONFIRMED });
  }
});

test('snapshots need a known state word; sessions are followed only while remote, named and not ended', () => {
  for (const state of ['idle', 'starting', 'waiting', 'connected', 'stopped', 'error']) {
    assert.equal(checkedSnapshot({ state }).state, state);
  }
  for (const reply of [null, undefined, 'connected', { state: 'unavailable' }, {}]) {
    assert.throws(() => checkedSnapshot(reply), { message: UNCONFIRMED_REMOTE });
  }
  const remote = { mode: 'remote', sessionId: 's1', status: 'approved' };
  assert.equal(followedSession(remote), remote);
  assert.equal(followedSession({ ...remote, status: 'waiting' })?.status, 'waiting');
  for (const session of [null, { ...remote, mode: 'usb' }, { ...remote, sessionId: '' }, { ...remote, status: 'closed' }, { ...remote, status: 'rejected' }]) {
    assert.equal(followedSession(session), null, JSON.stringify(session));
  }
});

test('keys: Ctrl+C/X/V alone are transfers; buttons beyond the third and long compositions are cut', () => {
  const key = (code, extra = {}) => ({ code, ctrlKey: true, altKey: false, metaKey: false, shiftKey: false, ...extra });
  assert.equal(clipboardAction(key('KeyC')), 'copy');
  assert.equal(clipboardAction(key('KeyX')), 'cut');
  assert.equal(clipboardAction(key('KeyV')), 'paste');
  assert.equal(clipboardAction(key('KeyC', { shiftKey: true })), null);
  assert.equal(clipboardAction(key('KeyC', { altKey: true })), null);
  assert.equal(clipboardAction(key('KeyC', { metaKey: true })), null);
  assert.equal(clipboardAction(key('KeyC', { ctrlKey: false })), null);
  assert.equal(clipboardAction(key('KeyA')), null);
  assert.deepEqual([0, 1, 2, 3, -1].map(pointerButton), ['left', 'middle', 'right', null, null]);
  assert.equal(composedText('a'.repeat(70)), 'a'.repeat(64));
  assert.equal(composedText('😀'.repeat(70)), '😀'.repeat(64), 'counted in code points');
});
