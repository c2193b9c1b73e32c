// The viewer's transfers in Chromium under the page clock: starts behind the release of held
// input, one transfer at a time, the status poll and its back-off, cancel, drops of files mapped
// from the host's physical pixels onto the customer's screen, the drop failure, a session change,
// and the strip's states, saved as pictures to be looked at in the folder KIVO_UI_TEST_RESULTS
// names.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { RESULTS, pageHarness } from '../support/harness.mjs';
import { reply } from '../support/mock-host.mjs';
import { advance, openViewer, remoteSession, showFrame, viewerContext } from '../support/viewer-page.mjs';

const pageTest = pageHarness();
const DROP_FAILED = 'Não foi possível arrastar. Copie os arquivos no Explorer e use Colar na janela remota.';

function sharing(overrides = {}) {
  return { state: 'working', operation: 'paste', files: 0, totalBytes: 0, transferredBytes: 0, message: null, ...overrides };
}

// What the transfer controls show.
function strip(page) {
  return page.evaluate(() => {
    const byId = (id) => document.getElementById(id);
    const bar = byId('remote-sharing-progress');
    return {
      hidden: byId('remote-sharing').hidden,
      state: byId('remote-sharing').dataset.state,
      busy: byId('remote-sharing').getAttribute('aria-busy'),
      label: byId('remote-sharing-label').textContent,
      progress: bar.hidden ? 'hidden' : bar.hasAttribute('value') ? bar.value : 'indeterminate',
      size: byId('remote-sharing-size').textContent,
      cancel: byId('remote-sharing-cancel').hidden ? 'hidden' : `${byId('remote-sharing-cancel').textContent}${byId('remote-sharing-cancel').disabled ? ' (disabled)' : ''}`,
      toolsDisabled: [byId('remote-copy').disabled, byId('remote-paste').disabled],
      overlay: !byId('remote-drop-overlay').hidden,
    };
  });
}

async function picture(page, name) {
  await mkdir(RESULTS, { recursive: true });
  await page.locator('#control-stage').screenshot({ path: join(RESULTS, `remote-transfer-${name}.png`) });
}

// A click in the middle of the frame: the view takes control and the keyboard field the focus.
async function takeControl(page) {
  const box = await page.locator('#remote-viewer').boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  await page.waitForFunction(() => document.activeElement?.classList.contains('remote-keyboard'));
}

// The shown frame's rectangle in CSS pixels of the client area.
function frameRect(page) {
  return page.evaluate(() => {
    const image = document.querySelector('#remote-viewer img');
    const box = image.getBoundingClientRect();
    const scale = Math.min(box.width / image.naturalWidth, box.height / image.naturalHeight);
    const width = image.naturalWidth * scale;
    const height = image.naturalHeight * scale;
    return { left: box.left + (box.width - width) / 2, top: box.top + (box.height - height) / 2, width, height, viewerLeft: box.left };
  });
}

const commandsFrom = async (host, from) => (await host.commandNames()).slice(from).filter((name) => name !== 'get_remote_context' && name !== 'remote_frame' && name !== 'remote_status');

pageTest('the release and its barrier come before the command, and a double press starts one transfer', async (session) => {
  const opened = await openViewer(session, { replies: { remote_clipboard_copy: reply.hold() } });
  const { page, host } = opened;
  await showFrame(opened);
  await takeControl(page);
  await page.keyboard.down('ShiftLeft');
  await page.waitForFunction(() => window.__kivoMock.calls.some((call) => call.args?.event?.code === 'ShiftLeft'));
  await page.keyboard.up('ShiftLeft');
  await page.keyboard.down('KeyA');
  await page.waitForFunction(() => window.__kivoMock.calls.some((call) => call.args?.event?.code === 'KeyA' && call.args.event.down));

  // The release is held by the program: nothing else may start meanwhile.
  await host.setReply('remote_input', reply.hold());
  const from = (await host.commandNames()).length;
  const inputsBefore = await host.callCount('remote_input');
  await page.evaluate(() => {
    document.getElementById('remote-copy').click();
    document.getElementById('remote-copy').click();
  });
  await page.keyboard.press('Control+KeyC');
  await page.keyboard.press('Control+KeyV');
  await host.waitForCall('remote_input', inputsBefore + 1);
  assert.deepEqual(await commandsFrom(host, from), ['remote_input']);
  assert.deepEqual((await host.calls('remote_input')).at(-1).args, { event: { kind: 'release' } });
  let now = await strip(page);
  assert.equal(now.label, 'Copiando do Cliente…');
  assert.equal(now.cancel, 'Cancelar (disabled)', 'no cancel before the command answered');
  assert.deepEqual(now.toolsDisabled, [true, true]);
  assert.equal(now.progress, 'indeterminate');
  await picture(page, 'dispatching');

  await host.setReply('remote_input', reply.resolve(null));
  assert.equal(await host.settleResolve('remote_input', null), true);
  assert.deepEqual(await host.waitForCall('remote_clipboard_copy'), { cut: false });
  assert.deepEqual(await commandsFrom(host, from), ['remote_input', 'remote_clipboard_copy'], 'the release went out first, and only once');
  await host.settleResolve('remote_clipboard_copy', sharing({ operation: 'copy', totalBytes: 5_242_880, transferredBytes: 1_572_864 }));
  await page.waitForFunction(() => document.getElementById('remote-sharing-size').textContent !== '');
  now = await strip(page);
  assert.equal(now.size, '1.5 MB / 5.0 MB');
  assert.equal(now.progress, 30);
  assert.equal(now.cancel, 'Cancelar');
  await picture(page, 'working');
  await page.locator('#control-toolbar').screenshot({ path: join(RESULTS, 'remote-transfer-toolbar-busy.png') });

  // Keys in the viewer: Ctrl+X copies with cut and Ctrl+V pastes, once the first one ended.
  await host.setReply('remote_sharing_status', reply.resolve(sharing({ state: 'done', operation: 'copy', message: 'Texto copiado. Use Ctrl+V no seu computador.' })));
  await advance(page, 500);
  await page.waitForFunction(() => document.getElementById('remote-sharing').dataset.state === 'done');
  now = await strip(page);
  assert.equal(now.label, 'Texto copiado. Use Ctrl+V no seu computador.');
  assert.equal(now.progress, 100);
  assert.equal(now.cancel, 'hidden');
  await picture(page, 'done');
  await host.setReply('remote_clipboard_copy', reply.resolve(sharing({ state: 'done', operation: 'copy' })));
  await host.setReply('remote_clipboard_paste', reply.resolve(sharing({ state: 'done' })));
  await takeControl(page);
  await page.keyboard.press('Control+KeyX');
  assert.deepEqual(await host.waitForCall('remote_clipboard_copy', 2), { cut: true });
  await takeControl(page);
  await page.keyboard.press('Control+KeyV');
  assert.deepEqual(await host.waitForCall('remote_clipboard_paste'), {});
  const keys = (await host.calls('remote_input')).map((call) => call.args.event).filter((event) => event.kind === 'key');
  assert.deepEqual(keys.filter((event) => ['KeyC', 'KeyX', 'KeyV'].includes(event.code)), [], 'the clipboard keys are not sent');
});

pageTest('Ctrl+C while a paste works starts nothing, and goes nowhere else', async (session) => {
  const opened = await openViewer(session, {
    replies: { remote_clipboard_paste: reply.resolve(sharing()), remote_sharing_status: reply.hold() },
  });
  const { page, host } = opened;
  await showFrame(opened);
  await takeControl(page);
  await page.keyboard.press('Control+KeyV');
  await host.waitForCall('remote_clipboard_paste');
  await page.waitForFunction(() => document.getElementById('remote-sharing').dataset.state === 'working');
  const releases = async () => (await host.calls('remote_input')).filter((call) => call.args.event.kind === 'release').length;
  const released = await releases();
  await takeControl(page);
  await page.keyboard.press('Control+KeyC');
  // A key pressed after it goes out only while the view keeps control, that is, when no
  // transfer started in between.
  await page.keyboard.press('KeyB');
  await page.waitForFunction(() =>
    window.__kivoMock.calls.some((call) => call.command === 'remote_clipboard_copy' || (call.command === 'remote_input' && call.args.event.code === 'KeyB' && !call.args.event.down)));
  assert.equal(await host.callCount('remote_clipboard_copy'), 0);
  assert.equal(await releases(), released, 'no release for a transfer that does not start');
  assert.equal((await strip(page)).state, 'working');
});

pageTest('a release that cannot be made fails the start before any command', async (session) => {
  const opened = await openViewer(session);
  const { page, host } = opened;
  await showFrame(opened);
  await host.setReply('remote_input', reply.reject('O canal de controle caiu.'));
  await page.click('#remote-paste');
  await page.waitForFunction(() => document.getElementById('remote-sharing').dataset.state === 'error');
  assert.equal((await strip(page)).label, 'Clique na tela conectada e tente novamente.');
  assert.equal(await host.callCount('remote_clipboard_paste'), 0);
  await picture(page, 'error');
});

pageTest('the poll backs off while it fails, a success brings it back to 500 ms, and cancel ends it', async (session) => {
  const opened = await openViewer(session, {
    replies: {
      remote_clipboard_paste: reply.resolve(sharing({ operation: 'files', files: 3 })),
      remote_sharing_status: reply.reject('Falha temporária.'),
      remote_sharing_cancel: reply.hold(),
    },
  });
  const { page, host } = opened;
  await showFrame(opened);
  await page.click('#remote-paste');
  await host.waitForCall('remote_clipboard_paste');
  await page.waitForFunction(() => document.getElementById('remote-sharing-size').textContent === '3 arquivos');

  // Each poll is due after the delay and not a millisecond before.
  const pollAfter = async (delay) => {
    const before = await host.callCount('remote_sharing_status');
    await advance(page, delay - 1);
    assert.equal(await host.callCount('remote_sharing_status'), before, `not before ${delay} ms`);
    await advance(page, 1);
    await host.waitForCall('remote_sharing_status', before + 1);
    await advance(page, 0);
  };
  await pollAfter(500);
  await pollAfter(1000);
  await pollAfter(2000);
  let now = await strip(page);
  assert.equal(now.state, 'working', 'a failed poll keeps the transfer working');
  assert.equal(now.label, 'Falha temporária.');
  await host.setReply('remote_sharing_status', reply.resolve(sharing({ operation: 'files', files: 3, totalBytes: 4096, transferredBytes: 1024 })));
  await pollAfter(4000);
  await pollAfter(500);
  now = await strip(page);
  assert.equal(now.label, 'Enviando arquivos…');
  assert.equal(now.size, '1.0 KB / 4.0 KB');

  await page.click('#remote-sharing-cancel');
  await host.waitForCall('remote_sharing_cancel');
  now = await strip(page);
  assert.equal(now.label, 'Cancelando…');
  assert.equal(now.cancel, 'Cancelando… (disabled)');
  await picture(page, 'cancelling');
  await host.setReply('remote_sharing_status', reply.resolve(sharing({ state: 'cancelled', operation: 'files', message: 'Transferência cancelada.' })));
  await host.settleResolve('remote_sharing_cancel', sharing({ state: 'cancelled', operation: 'files', message: 'Transferência cancelada.' }));
  await page.waitForFunction(() => document.getElementById('remote-sharing').dataset.state === 'cancelled');
  now = await strip(page);
  assert.equal(now.label, 'Transferência cancelada');
  assert.equal(now.progress, 'hidden');
  await picture(page, 'cancelled');
  // The poll that was already due still asks once; then nothing more.
  await advance(page, 500);
  const polls = await host.callCount('remote_sharing_status');
  await advance(page, 10_000);
  assert.equal(await host.callCount('remote_sharing_status'), polls, 'the poll stops once nothing works');
});

pageTest('at scale 1.5 drops are mapped from physical pixels; the band, leave and busy show no overlay', async (session) => {
  const opened = await openViewer(session, { replies: { remote_files_drop: reply.hold() } });
  const { page, host } = opened;
  await showFrame(opened);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Emulation.setDeviceMetricsOverride', { width: 1180, height: 760, deviceScaleFactor: 1.5, mobile: false });
  assert.equal(await page.evaluate(() => window.devicePixelRatio), 1.5);
  const frame = await frameRect(page);
  const physical = (x, y) => ({ x: x * 1.5, y: y * 1.5 });
  const inside = physical(frame.left + frame.width * 0.25, frame.top + frame.height * 0.5);
  const band = physical((frame.viewerLeft + frame.left) / 2, frame.top + frame.height * 0.5);

  assert.equal(await host.listenerCount('host:file-drag'), 1);
  await host.emit('host:file-drag', { type: 'enter', position: inside });
  assert.equal((await strip(page)).overlay, true);
  await host.emit('host:file-drag', { type: 'over', position: band });
  assert.equal((await strip(page)).overlay, false, 'the band is outside the customer\'s screen');
  await host.emit('host:file-drag', { type: 'drop', position: band });
  await advance(page, 0);
  assert.equal(await host.callCount('remote_files_drop'), 0, 'a drop on the band starts nothing');
  await host.emit('host:file-drag', { type: 'over', position: inside });
  await host.emit('host:file-drag', { type: 'leave' });
  assert.equal((await strip(page)).overlay, false);

  // (300, 150) physical is (200, 100) in CSS pixels: on the toolbar, outside the image.
  await host.emit('kivo-file-drop', { position: { x: 300, y: 150 } });
  await advance(page, 0);
  assert.equal(await host.callCount('remote_files_drop'), 0);
  assert.equal(await page.evaluate(() => document.elementFromPoint(200, 100)?.closest('#control-toolbar') !== null), true);

  await host.emit('kivo-file-drop', { position: inside });
  const point = await host.waitForCall('remote_files_drop');
  assert.ok(Math.abs(point.x - 0.25) < 0.005 && Math.abs(point.y - 0.5) < 0.005, JSON.stringify(point));
  // While that transfer starts, a drag shows no overlay and another drop starts nothing.
  await host.emit('host:file-drag', { type: 'over', position: inside });
  assert.equal((await strip(page)).overlay, false);
  await host.emit('host:file-drag', { type: 'drop', position: inside });
  await advance(page, 0);
  assert.equal(await host.callCount('remote_files_drop'), 1);
});

pageTest('a refused native drop shows its message; leaving the page ends the three subscriptions', async (session) => {
  const opened = await openViewer(session);
  const { page, host } = opened;
  await showFrame(opened);
  const frame = await frameRect(page);
  await host.emit('host:file-drag', { type: 'over', position: { x: frame.left + frame.width / 2, y: frame.top + frame.height / 2 } });
  assert.equal((await strip(page)).overlay, true);
  await picture(page, 'overlay');
  assert.equal(await host.emit('kivo-file-drop-error', 'Nenhum arquivo foi solto nesta janela.'), 1);
  await page.waitForFunction((text) => document.getElementById('remote-error').textContent === text, DROP_FAILED);
  assert.equal((await strip(page)).overlay, false);

  await page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pagehide')));
  for (const event of ['host:file-drag', 'kivo-file-drop', 'kivo-file-drop-error']) {
    assert.equal(await host.listenerCount(event), 0, event);
  }
});

pageTest('a session change hides the strip and drops the late replies of its transfer', async (session) => {
  const opened = await openViewer(session, {
    replies: { remote_clipboard_paste: reply.resolve(sharing()), remote_sharing_status: reply.hold() },
  });
  const { page, host } = opened;
  await showFrame(opened);
  await page.click('#remote-paste');
  await page.waitForFunction(() => document.getElementById('remote-sharing').hidden === false);
  await advance(page, 500);
  await host.waitForCall('remote_sharing_status');

  await host.setReply('get_remote_context', reply.resolve(viewerContext({ session: remoteSession({ sessionId: 'remota-2' }) })));
  await advance(page, 500);
  await page.waitForFunction(() => document.getElementById('remote-sharing').hidden);
  assert.equal(await host.settleResolve('remote_sharing_status', sharing({ state: 'error', message: 'Atrasada.' })), true);
  await advance(page, 0);
  const now = await strip(page);
  assert.equal(now.hidden, true);
  assert.notEqual(now.label, 'Atrasada.');
  await advance(page, 10_000);
  assert.equal(await host.callCount('remote_sharing_status'), 1, 'no poll for the old transfer');

  // A session that is no longer ready for transfers also resets the panel.
  await host.setReply('get_remote_context', reply.resolve(viewerContext({ session: remoteSession({ sessionId: 'remota-2', networkReady: false }) })));
  await advance(page, 1000);
  assert.deepEqual((await strip(page)).toolsDisabled, [true, true]);
});

pageTest('the program\'s texts are inserted as text', async (session) => {
  const markup = '<img src=x onerror="window.__injected=1"><b>Falhou</b>';
  const opened = await openViewer(session, {
    replies: { remote_clipboard_paste: reply.resolve(sharing({ state: 'error', message: markup })) },
  });
  const { page } = opened;
  await showFrame(opened);
  await page.click('#remote-paste');
  await page.waitForFunction(() => document.getElementById('remote-sharing').dataset.state === 'error');
  const label = await page.evaluate(() => {
    const node = document.getElementById('remote-sharing-label');
    return { text: node.textContent, children: node.children.length, injected: window.__injected ?? null };
  });
  assert.deepEqual(label, { text: markup, children: 0, injected: null });

  // A rejected command shows the program's sentence the same way.
  await opened.host.setReply('remote_clipboard_paste', reply.reject(markup));
  await page.click('#remote-paste');
  await advance(page, 0);
  await page.waitForFunction((text) => document.getElementById('remote-sharing-label').textContent === text && document.getElementById('remote-paste').disabled === false, markup);
  assert.equal(await page.evaluate(() => document.getElementById('remote-sharing-label').children.length), 0);
});
