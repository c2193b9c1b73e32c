// The remote viewer page in Chromium under the page clock: the context poll, what the page shows
// for the remote view's states, the stream and privacy requests, the report, and the window
// buttons with Escape in fullscreen.
import assert from 'node:assert/strict';
import { pageHarness } from '../support/harness.mjs';
import { focusedId, tabTo } from '../support/keyboard.mjs';
import { reply } from '../support/mock-host.mjs';
import {
  advance,
  desktopJpeg,
  openViewer,
  remoteSession,
  remoteSnapshot,
  showFrame,
  shown,
  viewerContext,
} from '../support/viewer-page.mjs';

const pageTest = pageHarness();

const CONTEXT_FAILED = 'Não foi possível confirmar este atendimento.';

// Lets the status poll due in a second ask, and answers it with the snapshot.
async function answerStatus({ page, host }, snapshot) {
  const asked = await host.callCount('remote_status');
  await advance(page, 1000);
  await host.waitForCall('remote_status', asked + 1);
  assert.equal(await host.settleResolve('remote_status', snapshot), true);
  await advance(page, 0);
}

const inputEvents = async (host) => (await host.calls('remote_input')).map((call) => call.args.event);

// A click in the middle of the frame: the view takes control and the keyboard field the focus;
// resolves once the button's release went out.
async function takeControl(page) {
  const releases = () =>
    window.__kivoMock.calls.filter((call) => call.command === 'remote_input' && call.args.event.kind === 'button' && !call.args.event.down).length;
  const before = await page.evaluate(releases);
  const box = await page.locator('#remote-viewer').boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  await page.waitForFunction(`(${releases})() > ${before}`);
  await page.waitForFunction(() => document.activeElement?.classList.contains('remote-keyboard'));
}

pageTest('a context of the client edition keeps polling every second with its error until a good one arrives', async (session) => {
  const { page, host } = await openViewer(session, {
    replies: { get_remote_context: reply.resolve(viewerContext({ role: 'client' })) },
  });
  await host.waitForCall('get_remote_context');
  await page.waitForFunction((text) => document.getElementById('remote-error').textContent === text, CONTEXT_FAILED);
  const failing = await shown(page);
  assert.equal(failing.error, CONTEXT_FAILED);
  assert.equal(failing.retry, false, 'no retry without a remote error');
  assert.equal(failing.peer, 'Controle remoto', 'a refused reply names no peer');
  assert.equal(failing.placeholder, 'A imagem está indisponível.');
  assert.equal(await host.callCount('remote_start'), 0, 'a refused context starts nothing');

  for (const count of [2, 3, 4]) {
    await advance(page, 999);
    assert.equal(await host.callCount('get_remote_context'), count - 1);
    await advance(page, 1);
    assert.equal(await host.callCount('get_remote_context'), count);
    assert.equal((await shown(page)).error, CONTEXT_FAILED);
  }

  // A failing call counts the same, and one call is outstanding at a time.
  await host.setReply('get_remote_context', reply.reject('A janela do atendimento não está disponível.'));
  await advance(page, 1000);
  assert.equal((await shown(page)).error, CONTEXT_FAILED);
  await host.setReply('get_remote_context', reply.hold());
  await advance(page, 1000);
  await advance(page, 5000);
  assert.equal(await host.callCount('get_remote_context'), 6);
  await host.settleResolve('get_remote_context', viewerContext());
  await host.waitForCall('remote_start');
  const good = await shown(page);
  assert.equal(good.error, null);
  assert.equal(good.peer, 'Notebook da Maria');
});

pageTest('the connection state, placeholder, error panel and metrics follow the view in order of precedence', async (session) => {
  const opened = await openViewer(session, {
    replies: { remote_start: reply.resolve(remoteSnapshot({ state: 'waiting', rttMs: 0 })) },
  });
  const { page, host } = opened;
  await host.waitForCall('remote_start');
  await advance(page, 0);
  let now = await shown(page);
  assert.equal(now.connection, 'Aguardando Cliente…');
  assert.equal(now.placeholder, 'Aguardando a tela do Cliente');
  assert.deepEqual(now.streamDisabled, [true, true, true, true], 'no stream change before the connection');
  assert.equal(now.privacyDisabled, true);
  assert.equal(now.metrics, '3.9 Mbps · 9 ms codificação', 'no frame rate while not connected');

  await answerStatus(opened, remoteSnapshot());
  now = await shown(page);
  assert.equal(now.connection, 'Aguardando imagem…');
  assert.equal(now.live, false);
  assert.equal(now.metrics, '15 FPS · 3.9 Mbps · 9 ms codificação');
  assert.equal(now.configStatus, '1280×720 · 15 FPS · Auto');

  await advance(page, 70);
  await host.waitForCall('remote_frame');
  await host.settleBytes('remote_frame', await desktopJpeg(page));
  await page.waitForSelector('#remote-viewer img:not([hidden])');
  now = await shown(page);
  assert.equal(now.connection, 'Ao vivo');
  assert.equal(now.live, true);
  assert.equal(now.placeholder, null);

  // The privacy error shows in the panel and as the button's tooltip; a page message outranks it,
  // and the view's own error outranks both.
  await answerStatus(opened, remoteSnapshot({ privacyError: 'Este Windows não confirmou a exclusão.' }));
  now = await shown(page);
  assert.equal(now.error, 'Este Windows não confirmou a exclusão.');
  assert.equal(now.privacyTitle, 'Este Windows não confirmou a exclusão.');
  assert.equal(now.retry, false);

  await host.setReply('remote_set_privacy', reply.reject('O canal de controle ainda não está pronto.'));
  await page.click('#stream-privacy');
  await page.waitForFunction(() => document.getElementById('remote-error').textContent === 'Não foi possível confirmar a tela escura.');

  await answerStatus(opened, remoteSnapshot({ state: 'error', message: '', privacyError: 'Este Windows não confirmou a exclusão.' }));
  now = await shown(page);
  assert.equal(now.error, 'O acesso remoto foi interrompido.');
  assert.equal(now.connection, 'Conexão interrompida');
  assert.equal(now.retry, true);
  assert.equal(now.latency, '— ms');

  await answerStatus(opened, remoteSnapshot({ state: 'stopped' }));
  now = await shown(page);
  assert.equal(now.connection, 'Acesso encerrado');
  assert.equal(now.error, 'Não foi possível confirmar a tela escura.');
  assert.equal(now.retry, true, 'a stopped view can be retried');

  // Retry clears the page message and starts the same session again.
  await page.click('#remote-retry');
  await host.waitForCall('remote_start', 2);
  await advance(page, 0);
  now = await shown(page);
  assert.equal(now.error, null);

  // The attendance ends: the view lets the session go and says so.
  await host.setReply('get_remote_context', reply.resolve(viewerContext({ session: remoteSession({ status: 'closed' }) })));
  await advance(page, 1000);
  await page.waitForFunction(() => document.getElementById('remote-connection').textContent === 'Atendimento encerrado');
  now = await shown(page);
  assert.equal(now.placeholder, 'Aguardando a tela do Cliente');
});

pageTest('AUTO and a resolution send the whole settings with the change laid over the current ones', async (session) => {
  const manual = { mode: 'manual', width: 1600, height: 900, fps: 20, bitrateKbps: 50000, quality: 60 };
  const opened = await openViewer(session, {
    replies: {
      remote_start: reply.resolve(remoteSnapshot({ settings: manual })),
      remote_configure: reply.hold(),
    },
  });
  const { page, host } = opened;
  await showFrame(opened);
  let now = await shown(page);
  assert.equal(now.auto, 'false');
  assert.deepEqual(
    await page.evaluate(() => ['stream-resolution', 'stream-fps', 'stream-bandwidth'].map((id) => document.getElementById(id).value)),
    ['1600', '20', '50000'],
  );
  assert.equal(now.configStatus, '1280×720 · 15 FPS');

  await page.click('#stream-auto');
  assert.deepEqual(await host.waitForCall('remote_configure'), { settings: { ...manual, mode: 'auto' } });
  now = await shown(page);
  assert.equal(now.configStatus, 'Ajustando…');
  assert.deepEqual(now.streamDisabled, [true, true, true, true], 'one change at a time');
  await host.settleResolve('remote_configure', remoteSnapshot({ settings: { ...manual, mode: 'auto' }, configurationPending: true }));
  await advance(page, 0);
  now = await shown(page);
  assert.equal(now.auto, 'true');
  assert.equal(now.configStatus, 'Aguardando Cliente…');
  assert.deepEqual(now.streamDisabled, [true, true, true, true], 'nothing changes while the customer has not confirmed');

  await answerStatus(opened, remoteSnapshot({ settings: { ...manual, mode: 'auto' } }));
  assert.deepEqual((await shown(page)).streamDisabled, [false, false, false, false]);
  await page.selectOption('#stream-resolution', '1280');
  assert.deepEqual(await host.waitForCall('remote_configure', 2), {
    settings: { mode: 'manual', width: 1280, height: 720, fps: 20, bitrateKbps: 50000, quality: 60 },
  });
  assert.equal(await page.inputValue('#stream-resolution'), '1280', 'the choice stays while it is applied');

  // A refused change shows its sentence; the next change clears it.
  await host.settleReject('remote_configure', 'Perfil remoto inválido.');
  await page.waitForFunction(() => !document.getElementById('remote-error-panel').hidden);
  assert.equal((await shown(page)).error, 'Não foi possível ajustar a transmissão. Tente novamente.');
  await page.selectOption('#stream-fps', '10');
  assert.deepEqual(await host.waitForCall('remote_configure', 3), {
    settings: { mode: 'manual', width: 1600, height: 900, fps: 10, bitrateKbps: 50000, quality: 60 },
  });
  assert.equal((await shown(page)).error, null);
  // An unusable reply counts as a failure.
  await host.settleResolve('remote_configure', { state: 'configured' });
  await page.waitForFunction(() => !document.getElementById('remote-error-panel').hidden);
  assert.equal((await shown(page)).error, 'Não foi possível ajustar a transmissão. Tente novamente.');
});

pageTest('a select changed with the arrow keys keeps the focus while the change is applied, and takes no other change meanwhile', async (session) => {
  const manual = { mode: 'manual', width: 1600, height: 900, fps: 20, bitrateKbps: 50000, quality: 60 };
  const opened = await openViewer(session, {
    replies: { remote_start: reply.resolve(remoteSnapshot({ settings: manual })), remote_configure: reply.hold() },
  });
  const { page, host } = opened;
  await showFrame(opened);
  await page.focus('#stream-auto');
  await tabTo(page, '#stream-resolution');
  await page.keyboard.press('ArrowDown');
  assert.deepEqual(await host.waitForCall('remote_configure'), { settings: { ...manual, width: 1280, height: 720 } });
  assert.equal((await shown(page)).configStatus, 'Ajustando…');
  assert.equal(await focusedId(page), 'stream-resolution');
  await page.keyboard.press('ArrowDown');
  await advance(page, 0);
  assert.equal(await page.inputValue('#stream-resolution'), '1280', 'no other choice while one is applied');
  assert.equal(await host.callCount('remote_configure'), 1);

  await host.settleResolve('remote_configure', remoteSnapshot({ settings: { ...manual, width: 1280, height: 720 } }));
  await page.waitForFunction(() => document.getElementById('stream-config-status').textContent !== 'Ajustando…');
  assert.equal(await focusedId(page), 'stream-resolution');
  assert.equal(await page.locator('#stream-resolution').getAttribute('aria-disabled'), null);
  await page.keyboard.press('ArrowDown');
  assert.deepEqual(await host.waitForCall('remote_configure', 2), { settings: { ...manual, width: 960, height: 540 } });
  await host.settleResolve('remote_configure', remoteSnapshot({ settings: { ...manual, width: 960, height: 540 } }));
  await page.waitForFunction(() => document.getElementById('stream-config-status').textContent !== 'Ajustando…');
  // AUTO from the keyboard keeps the focus as well.
  await page.keyboard.press('Shift+Tab');
  await tabTo(page, '#stream-auto');
  await page.keyboard.press('Enter');
  await host.waitForCall('remote_configure', 3);
  assert.equal(await focusedId(page), 'stream-auto');
});

pageTest('the privacy button asks for the opposite state and waits for the customer', async (session) => {
  const opened = await openViewer(session, { replies: { remote_set_privacy: reply.hold() } });
  const { page, host } = opened;
  await showFrame(opened);
  await page.click('#stream-privacy');
  assert.deepEqual(await host.waitForCall('remote_set_privacy'), { enabled: true });
  let now = await shown(page);
  assert.equal(now.privacy, 'Aguardando Cliente…');
  assert.equal(now.privacyDisabled, true);
  await host.settleResolve('remote_set_privacy', remoteSnapshot({ privacyPending: true }));
  await advance(page, 0);
  now = await shown(page);
  assert.equal(now.privacy, 'Aguardando Cliente…');
  assert.equal(now.privacyDisabled, true, 'still pending on the customer\'s side');

  await answerStatus(opened, remoteSnapshot({ privacyEnabled: true }));
  now = await shown(page);
  assert.equal(now.privacy, 'Tela escura ativa');
  assert.equal(now.privacyPressed, 'true');
  await page.click('#stream-privacy');
  assert.deepEqual(await host.waitForCall('remote_set_privacy', 2), { enabled: false });
});

pageTest('latency shows the rounded round trip with its level only while connected', async (session) => {
  const opened = await openViewer(session);
  const { page } = opened;
  await showFrame(opened);
  assert.equal((await shown(page)).level, 'good');
  const cases = [
    { rttMs: 0, text: '— ms', level: 'unknown' },
    { rttMs: undefined, text: '— ms', level: 'unknown' },
    { rttMs: 200, text: '200 ms', level: 'good' },
    { rttMs: 201, text: '201 ms', level: 'medium' },
    { rttMs: 500.4, text: '500 ms', level: 'medium' },
    { rttMs: 501, text: '501 ms', level: 'high' },
  ];
  for (const { rttMs, text, level } of cases) {
    await answerStatus(opened, remoteSnapshot({ rttMs }));
    const now = await shown(page);
    assert.deepEqual({ rttMs, text: now.latency, level: now.level }, { rttMs, text, level });
  }
  await answerStatus(opened, remoteSnapshot({ state: 'waiting', rttMs: 700 }));
  assert.deepEqual(await shown(page).then((now) => [now.latency, now.level]), ['— ms', 'unknown']);
});

pageTest('the report accepts only 32 lowercase hexadecimal characters', async (session) => {
  const opened = await openViewer(session, {
    replies: { remote_start: reply.reject('Aguarde a limpeza do acesso remoto anterior.'), send_diagnostics_report: reply.hold() },
  });
  const { page, host } = opened;
  await page.waitForSelector('#remote-error-panel:not([hidden])');
  await page.click('#remote-report');
  await host.waitForCall('send_diagnostics_report');
  let now = await shown(page);
  assert.equal(now.report, 'Enviando…');
  assert.equal(await page.locator('#remote-report').isDisabled(), true);
  await host.settleResolve('send_diagnostics_report', 'ABC');
  await page.waitForFunction(() => document.getElementById('remote-report-text').textContent === 'Tentar envio');
  assert.equal((await shown(page)).reportStatus, 'Falha no envio. Tente novamente.');

  const reference = '0123456789abcdef0123456789abcdef';
  await page.click('#remote-report');
  await host.waitForCall('send_diagnostics_report', 2);
  assert.equal((await shown(page)).reportStatus, '', 'a new attempt clears the old outcome');
  await host.settleResolve('send_diagnostics_report', reference);
  await page.waitForFunction(() => document.getElementById('remote-report-text').textContent === 'Enviar relatório');
  now = await shown(page);
  assert.equal(now.reportStatus, `Relatório: ${reference}`);

  await page.click('#remote-report');
  await host.waitForCall('send_diagnostics_report', 3);
  await host.settleResolve('send_diagnostics_report', reference.toUpperCase());
  await page.waitForFunction(() => document.getElementById('remote-report-text').textContent === 'Tentar envio');
});

pageTest('in fullscreen Escape leaves fullscreen and never reaches the customer; outside it Escape is a key', async (session) => {
  const opened = await openViewer(session, { replies: { remote_window_fullscreen: reply.hold() } });
  const { page, host } = opened;
  await showFrame(opened);

  await takeControl(page);
  await page.click('#remote-fullscreen');
  assert.deepEqual(await host.waitForCall('remote_window_fullscreen'), { enabled: true });
  // The button is busy until the reply: a second press asks nothing.
  await page.click('#remote-fullscreen');
  assert.equal(await host.callCount('remote_window_fullscreen'), 1);
  await host.settleResolve('remote_window_fullscreen', true);
  await page.waitForFunction(() => document.getElementById('remote-fullscreen').getAttribute('aria-pressed') === 'true');

  await takeControl(page);
  const before = (await inputEvents(host)).length;
  await page.keyboard.press('Escape');
  assert.deepEqual(await host.waitForCall('remote_window_fullscreen', 2), { enabled: false });
  await host.settleResolve('remote_window_fullscreen', false);
  await page.waitForFunction(() => document.getElementById('remote-fullscreen').getAttribute('aria-pressed') === 'false');
  const during = (await inputEvents(host)).slice(before);
  assert.deepEqual(during.filter((event) => event.kind === 'key'), [], 'no key reaches the customer');
  assert.deepEqual(during.map((event) => event.kind), ['release'], 'leaving fullscreen releases the input');

  await takeControl(page);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() =>
    window.__kivoMock.calls.some((call) => call.command === 'remote_input' && call.args.event.code === 'Escape' && call.args.event.down === false),
  );
  assert.equal(await host.callCount('remote_window_fullscreen'), 2);

  // The program's word on fullscreen wins, except while a window operation is outstanding.
  await host.setReply('get_remote_context', reply.resolve(viewerContext({ fullscreen: true })));
  await advance(page, 1000);
  await page.waitForFunction(() => document.getElementById('remote-fullscreen').getAttribute('aria-pressed') === 'true');
  await takeControl(page);
  const keysBefore = (await inputEvents(host)).filter((event) => event.kind === 'key').length;
  await page.keyboard.press('Escape');
  assert.deepEqual(await host.waitForCall('remote_window_fullscreen', 3), { enabled: false });
  assert.equal((await inputEvents(host)).filter((event) => event.kind === 'key').length, keysBefore);
  await host.settleReject('remote_window_fullscreen', 'Não foi possível ajustar a tela cheia.');
  await page.waitForFunction(() => document.getElementById('remote-error').textContent === 'Não foi possível alterar a tela cheia.');
});

pageTest('a failed close re-enables its button and says so; a successful one leaves the page waiting', async (session) => {
  const opened = await openViewer(session, { replies: { remote_window_close: reply.hold() } });
  const { page, host } = opened;
  await showFrame(opened);
  await page.click('#remote-close');
  await host.waitForCall('remote_window_close');
  assert.equal((await shown(page)).closeDisabled, true);
  assert.deepEqual((await inputEvents(host)).at(-1), { kind: 'release' }, 'the input is released before closing');
  // No fullscreen change once the attendance is being ended.
  await page.click('#remote-fullscreen', { force: true });
  assert.equal(await host.callCount('remote_window_fullscreen'), 0);

  // While the close is outstanding the program's fullscreen word waits.
  await host.setReply('get_remote_context', reply.resolve(viewerContext({ fullscreen: true })));
  await advance(page, 1000);
  await host.waitForCall('get_remote_context', 2);
  await advance(page, 0);
  assert.equal((await shown(page)).fullscreen, 'false');

  await host.settleReject('remote_window_close', 'Não foi possível fechar o controle remoto.');
  await page.waitForFunction(() => !document.getElementById('remote-close').disabled);
  assert.equal((await shown(page)).error, 'Não foi possível encerrar. Tente novamente.');

  await page.click('#remote-close');
  await host.waitForCall('remote_window_close', 2);
  await host.settleResolve('remote_window_close', null);
  await advance(page, 0);
  assert.equal((await shown(page)).closeDisabled, true, 'the page waits for the program to close the window');

  await host.setReply('remote_window_minimize', reply.reject('Não foi possível minimizar a janela.'));
  await page.click('#remote-minimize');
  await page.waitForFunction(() => document.getElementById('remote-error').textContent === 'Não foi possível minimizar.');
});

pageTest('a fullscreen request left unanswered never holds up "Encerrar acesso remoto"', async (session) => {
  const opened = await openViewer(session, { replies: { remote_window_fullscreen: reply.hold(), remote_window_close: reply.hold() } });
  const { page, host } = opened;
  await showFrame(opened);
  await page.click('#remote-fullscreen');
  await host.waitForCall('remote_window_fullscreen');
  await page.click('#remote-close');
  await host.waitForCall('remote_window_close');
  assert.equal((await shown(page)).closeDisabled, true);
  // The late fullscreen answer changes nothing of the close.
  await host.settleResolve('remote_window_fullscreen', true);
  await advance(page, 0);
  assert.equal((await shown(page)).closeDisabled, true);
  await page.click('#remote-fullscreen', { force: true });
  assert.equal(await host.callCount('remote_window_fullscreen'), 1);
  await host.settleReject('remote_window_close', 'Não foi possível fechar o controle remoto.');
  await page.waitForFunction(() => !document.getElementById('remote-close').disabled);
  assert.equal((await shown(page)).error, 'Não foi possível encerrar. Tente novamente.');
});

pageTest('the theme comes from the stored choice, else the system; the viewer has no switch', async (session) => {
  const cases = [
    { storage: { 'kivo-theme': 'dark' }, scheme: 'light', theme: 'dark' },
    { storage: { 'kivo-theme': 'light' }, scheme: 'dark', theme: 'light' },
    { storage: { 'kivo-theme': 'sépia' }, scheme: 'dark', theme: 'dark' },
    { storage: null, scheme: 'light', theme: 'light' },
  ];
  for (const { storage, scheme, theme } of cases) {
    const { page } = await openViewer(session, { storage });
    await page.emulateMedia({ colorScheme: scheme });
    await page.reload();
    await page.waitForSelector('#remote-viewer');
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme, JSON.stringify({ storage, scheme }));
    assert.equal(await page.locator('#theme-toggle').count(), 0);
  }
});

pageTest('a refused frontend_ready leaves its message; start-up asks for the context at once', async (session) => {
  const { page, host } = await openViewer(session, {
    replies: { frontend_ready: reply.reject('Não foi possível mostrar o controle remoto.'), get_remote_context: reply.hold() },
  });
  await host.waitForCall('frontend_ready');
  await host.waitForCall('get_remote_context');
  await page.waitForFunction(() => document.getElementById('remote-error').textContent === 'Não foi possível preparar os controles da janela.');
  assert.deepEqual((await host.commandNames()).slice(0, 2), ['frontend_ready', 'get_remote_context']);
});

pageTest('the header drags the window; its buttons and a double click do not', async (session) => {
  const { page } = await openViewer(session);
  await page.click('#remote-peer');
  assert.deepEqual(await page.evaluate(() => [...window.__kivoMock.windowCalls]), ['startDragging']);
  await page.dblclick('#control-drag', { position: { x: 400, y: 20 } });
  await page.click('#remote-minimize');
  assert.deepEqual(await page.evaluate(() => [...window.__kivoMock.windowCalls]), ['startDragging', 'startDragging']);
});

pageTest('leaving the page stops the context poll and releases what the technician held', async (session) => {
  const opened = await openViewer(session);
  const { page, host } = opened;
  await showFrame(opened);
  await takeControl(page);
  const polls = await host.callCount('get_remote_context');
  await page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pagehide')));
  await page.waitForFunction(() => window.__kivoMock.calls.at(-1)?.args?.event?.kind === 'release');
  await advance(page, 5000);
  assert.equal(await host.callCount('get_remote_context'), polls);
  assert.equal(await host.callCount('remote_frame'), 1, 'no frame is asked for after the page went');
});

pageTest('a narrow window hides the peer name and wraps the toolbar; a middle one hides only the status', async (session) => {
  const cases = [
    { viewport: { width: 1180, height: 760 }, peer: true, divider: true, status: true, caption: true },
    { viewport: { width: 1000, height: 700 }, peer: true, divider: true, status: false, caption: true },
    { viewport: { width: 780, height: 560 }, peer: false, divider: false, status: false, caption: false },
  ];
  for (const { viewport, ...expected } of cases) {
    const opened = await openViewer(session, { viewport });
    await showFrame(opened);
    const visible = (selector) => opened.page.locator(selector).isVisible();
    const layout = {
      peer: await visible('#remote-peer'),
      divider: await visible('.control-divider'),
      status: await visible('#stream-config-status'),
      caption: await visible('.control-latency-caption'),
    };
    assert.deepEqual(layout, expected, `${viewport.width} px`);
    const toolbar = await opened.page.evaluate(() => {
      const bar = document.getElementById('control-toolbar');
      return { wraps: getComputedStyle(bar).flexWrap, fits: bar.scrollWidth <= bar.clientWidth };
    });
    assert.equal(toolbar.wraps, viewport.width <= 800 ? 'wrap' : 'nowrap');
    assert.equal(toolbar.fits, true, `${viewport.width} px: nothing of the toolbar is cut`);
  }
});

pageTest('the sheet draws the frame whole and centred, so a press maps onto the customer\'s screen', async (session) => {
  const opened = await openViewer(session);
  const { page, host } = opened;
  await showFrame(opened);
  const frame = await page.evaluate(() => {
    const image = document.querySelector('#remote-viewer img');
    const box = image.getBoundingClientRect();
    const scale = Math.min(box.width / image.naturalWidth, box.height / image.naturalHeight);
    const width = image.naturalWidth * scale;
    const height = image.naturalHeight * scale;
    const viewer = document.getElementById('remote-viewer').getBoundingClientRect();
    const style = getComputedStyle(image);
    return {
      left: box.left + (box.width - width) / 2,
      top: box.top + (box.height - height) / 2,
      width,
      height,
      viewer,
      drawn: [style.objectFit, style.objectPosition],
      fills: Math.abs(box.width - viewer.width) <= 2 && Math.abs(box.height - viewer.height) <= 2,
    };
  });
  assert.deepEqual(frame.drawn, ['contain', '50% 50%']);
  assert.equal(frame.fills, true, 'the image fills the viewer');
  assert.ok(frame.left - frame.viewer.left > 20, 'a 16:9 frame in this window leaves bands at the sides');

  await page.mouse.click(frame.viewer.left + 5, frame.top + frame.height / 2);
  assert.deepEqual(await inputEvents(host), [], 'a press on the band is not sent');

  await page.mouse.click(frame.left + frame.width * 0.25, frame.top + frame.height * 0.75);
  await page.waitForFunction(() => window.__kivoMock.calls.filter((call) => call.command === 'remote_input').length >= 3);
  const [move, down] = await inputEvents(host);
  assert.equal(move.kind, 'move');
  assert.ok(Math.abs(move.x - 0.25) < 0.01 && Math.abs(move.y - 0.75) < 0.01, JSON.stringify(move));
  assert.deepEqual(down, { kind: 'button', button: 'left', down: true });
});
