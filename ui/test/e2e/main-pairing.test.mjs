// The pairing session as the main page follows it: from the code to the connection, the automatic
// answer and tunnel step, the end button, and the technician's remote section.
import assert from 'node:assert/strict';
import { pageHarness } from '../support/harness.mjs';
import {
  START_SECONDS, advance, environment, feedbackStrip, nextPoll, openMain, sessionStatus, technicianReplies,
} from '../support/main-page.mjs';
import { reply } from '../support/mock-host.mjs';

const pageTest = pageHarness();

const panel = (page) =>
  page.evaluate(() => {
    const element = document.getElementById('connection-panel');
    return {
      hidden: element.hidden,
      state: element.className,
      label: element.querySelector('#connection-status-label')?.textContent ?? '',
      detail: element.querySelector('.link-detail')?.textContent ?? '',
      percent: element.querySelector('.ring-percent')?.firstChild?.textContent ?? '',
      steps: [...element.querySelectorAll('.link-steps li')].map((step) => step.className),
    };
  });

pageTest('from the code to the connection: answered once over two polls, the tunnel activated once, then connected', async (session) => {
  const waiting = sessionStatus({ code: '48213' });
  const { page, host } = await openMain(session, { replies: technicianReplies({ create_network: reply.resolve(waiting) }) });
  await host.waitForCall('get_session_status');
  await page.click('#generate-code');
  await page.waitForSelector('.code-value.has-code');
  assert.match(await page.locator('.code-caption').textContent(), /^Válido até \d\d:\d\dCopiar código$/);
  assert.equal(await page.locator('.code-waiting').textContent(), 'Aguardando o cliente');
  assert.equal(await page.locator('#end-session').count(), 1);
  assert.deepEqual(await panel(page), {
    hidden: false,
    state: 'connection-panel idle waiting',
    label: 'Aguardando o cliente',
    detail: 'Envie o código ao cliente para começar',
    percent: '0',
    steps: ['current', '', '', '', ''],
  });

  const pending = sessionStatus({ status: 'pending', peerLabel: 'Loja Centro' });
  await host.setReply('answer_session', reply.resolve(pending));
  await nextPoll(page, host, pending);
  await host.waitForCall('answer_session');
  assert.deepEqual(await host.calls('answer_session'), [{ command: 'answer_session', args: { approve: true } }]);
  await advance(page, 0);
  assert.equal(await page.locator('.access-heading').textContent(), 'Loja Centro');
  assert.equal(await page.locator('.pill-live').textContent(), 'ATENDIMENTO ATIVO');
  await nextPoll(page, host, pending);
  assert.equal(await host.callCount('answer_session'), 1, 'a pending session is answered once');
  assert.deepEqual((await panel(page)).steps, ['done', 'current', '', '', '']);

  const approved = sessionStatus({ status: 'approved', peerLabel: 'Loja Centro' });
  await host.setReply('activate_vpn', reply.resolve({ ...approved, vpnStatus: 'connecting' }));
  await nextPoll(page, host, approved);
  await host.waitForCall('activate_vpn');
  await advance(page, 0);
  assert.deepEqual(await host.calls('activate_vpn'), [{ command: 'activate_vpn', args: {} }]);
  assert.equal((await panel(page)).percent, '70');
  await nextPoll(page, host, { ...approved, vpnStatus: 'connecting' });
  await nextPoll(page, host, { ...approved, vpnStatus: 'connected' });
  assert.deepEqual((await panel(page)).percent, '85');

  await nextPoll(page, host, { ...approved, vpnStatus: 'connected', networkReady: true });
  assert.deepEqual(await panel(page), {
    hidden: false,
    state: 'connection-panel connected',
    label: 'Conectado',
    detail: 'Pronto para acessar os dispositivos',
    percent: '100',
    steps: ['done', 'done', 'done', 'done', 'done'],
  });
  assert.equal(await host.callCount('activate_vpn'), 1);
  assert.equal(await host.callCount('answer_session'), 1);
  assert.equal(await page.locator('.access-status.ready').textContent(), 'Selecione um dispositivo abaixo.');
  assert.equal(await feedbackStrip(page).count(), 0, 'the panel tells the connection in the USB view');
});

pageTest('a tunnel that needs Windows permission shows the error with a retry, and the panel fails at 50 %', async (session) => {
  const approved = sessionStatus({ status: 'approved' });
  const replies = technicianReplies({ get_session_status: reply.resolve(approved), activate_vpn: reply.resolve({ ...approved, vpnStatus: 'needs_admin' }) });
  const { page, host } = await openMain(session, { replies });
  await host.waitForCall('activate_vpn');
  await page.waitForSelector('#retry-action');
  assert.equal(await feedbackStrip(page).locator('.inline-feedback-text').textContent(), 'A permissão do Windows é necessária para conectar.');
  const shown = await panel(page);
  assert.deepEqual([shown.label, shown.percent, shown.steps], ['Erro na conexão', '50', ['done', 'done', 'failed', '', '']]);

  // The next polls see the same tunnel: the error stays and nothing is started by itself.
  await nextPoll(page, host, { ...approved, vpnStatus: 'needs_admin' });
  assert.equal(await host.callCount('activate_vpn'), 1);
  await host.setReply('activate_vpn', reply.resolve({ ...approved, vpnStatus: 'connected', networkReady: true }));
  await page.click('#retry-action');
  await host.waitForCall('activate_vpn', 2);
  await page.waitForFunction(() => document.getElementById('connection-status-label')?.textContent === 'Conectado');
});

pageTest('the end button ends the attendance; an ended session whose tunnel is left keeps it', async (session) => {
  const approved = sessionStatus({ status: 'approved', vpnStatus: 'connected', networkReady: true });
  const { page, host } = await openMain(session, { replies: technicianReplies({ get_session_status: reply.resolve(approved) }) });
  await page.waitForSelector('#end-session');
  await page.click('#end-session');
  await host.waitForCall('end_session');
  await page.waitForSelector('.code-value.no-code');
  assert.equal(await host.callCount('remote_stop'), 0, 'a USB attendance has no remote desktop to stop');
  assert.equal(await feedbackStrip(page).locator('.inline-feedback-text').textContent(), 'Atendimento encerrado.');
  assert.equal((await panel(page)).hidden, true);
  assert.equal(await page.locator('#end-session').count(), 0);

  // The customer ended it, but the tunnel is still here: the error and the end button stay.
  await nextPoll(page, host, { ...approved, status: 'closed' });
  const shown = await panel(page);
  assert.deepEqual([shown.label, shown.detail], ['Erro ao encerrar', 'Atendimento encerrado']);
  assert.equal(await page.locator('#end-session').count(), 1);
  await nextPoll(page, host, { ...approved, status: 'closed', vpnStatus: 'not_configured' });
  assert.deepEqual([(await panel(page)).label, await page.locator('#end-session').count()], ['Desconectado', 0]);
});

pageTest('an expired code turns the card back, with the button held while the session still waits', async (session) => {
  const expiring = sessionStatus({ code: '48213', expiresAt: START_SECONDS + 3 });
  const { page, host } = await openMain(session, { replies: technicianReplies({ get_session_status: reply.resolve(expiring) }) });
  await page.waitForSelector('.code-value.has-code');
  await nextPoll(page, host, expiring);
  assert.equal(await page.locator('.code-value').textContent(), 'Código de acesso');
  assert.equal(await page.locator('#generate-code').isDisabled(), true);
  assert.equal(await page.locator('#end-session').count(), 1);
});

pageTest('a remote session switches the view once, opens the control once, and ends after stopping remote desktop', async (session) => {
  const remote = sessionStatus({ mode: 'remote', code: '55555', sessionId: 'remota-1' });
  const replies = technicianReplies({ get_session_status: reply.resolve(remote), open_remote_window: reply.reject('A janela REMOTO não abriu.') });
  const { page, host } = await openMain(session, { replies });
  await page.waitForSelector('#remote-session');
  const section = () =>
    page.evaluate(() => ({
      status: document.getElementById('remote-status').textContent,
      heading: document.getElementById('remote-session-label').textContent,
      code: document.getElementById('remote-code').hidden ? null : document.getElementById('remote-code').textContent,
      codePanel: !document.getElementById('remote-code-panel').hidden,
      display: !document.getElementById('remote-display').hidden,
      error: document.getElementById('remote-error').hidden ? null : document.getElementById('remote-error').textContent,
      retry: !document.getElementById('remote-retry').hidden,
    }));
  assert.deepEqual(await section(), {
    status: 'Aguardando o Cliente inserir o código.',
    heading: 'Cliente',
    code: '55555',
    codePanel: true,
    display: false,
    error: null,
    retry: false,
  });

  const ready = { ...remote, status: 'approved', vpnStatus: 'connected', networkReady: true, peerLabel: 'Loja Centro' };
  await nextPoll(page, host, ready);
  await host.waitForCall('open_remote_window');
  await advance(page, 0);
  assert.deepEqual(await section(), {
    status: 'Não foi possível abrir o controle.',
    heading: 'Loja Centro',
    code: '55555',
    codePanel: false,
    display: true,
    error: 'A janela REMOTO não abriu.',
    retry: true,
  });
  await nextPoll(page, host, ready);
  assert.equal(await host.callCount('open_remote_window'), 1, 'opened by itself once per session');
  await host.setReply('open_remote_window', reply.resolve(null));
  await page.click('#remote-retry');
  await host.waitForCall('open_remote_window', 2);
  await page.waitForFunction(() => document.getElementById('remote-status').textContent === 'Tela e controle em janela separada.');

  // Back to the USB view for the same session: the next poll does not switch again.
  await page.click('.mode-button[data-view="usb"]');
  await nextPoll(page, host, ready);
  assert.equal(await page.locator('.mode-button.active').getAttribute('data-view'), 'usb');
  await page.click('.mode-button[data-view="remote"]');

  await page.click('#remote-end');
  await host.waitForCall('end_session');
  const order = await host.commandNames();
  assert.ok(order.lastIndexOf('remote_stop') < order.lastIndexOf('end_session') && order.includes('remote_stop'), order.join(', '));
  await page.waitForFunction(() => document.getElementById('remote-status').textContent === 'Crie um código para o Cliente entrar.');
});

pageTest('a USB attendance keeps the remote section from creating a remote code', async (session) => {
  const usb = sessionStatus({ status: 'approved' });
  const { page, host } = await openMain(session, { replies: technicianReplies({ get_session_status: reply.resolve(usb), activate_vpn: reply.hold() }) });
  await host.waitForCall('activate_vpn');
  await page.click('.mode-button[data-view="remote"]');
  assert.equal(await page.locator('#remote-status').textContent(), 'Encerre o atendimento USB para iniciar acesso remoto.');
  assert.equal(await page.locator('#generate-remote-code').isDisabled(), true);
});

pageTest('the client edition answers nothing itself, activates the approved tunnel once and starts its remote side', async (session) => {
  const pending = sessionStatus({ mode: 'remote', status: 'pending', sessionId: 'remota-2' });
  const connected = { state: 'connected', role: 'client', sessionId: 'remota-2', width: 1280, height: 720, fps: 15, quality: 65, frames: 3, bytes: 900, message: null, controlEnabled: true };
  const replies = technicianReplies({
    get_environment: reply.resolve(environment({ role: 'client' })),
    get_session_status: reply.resolve(pending),
    remote_start: reply.resolve(connected),
    remote_status: reply.resolve(connected),
    remote_stop: reply.resolve({ ...connected, state: 'stopped' }),
  });
  const { page, host } = await openMain(session, { replies });
  await host.waitForCall('get_session_status');
  await nextPoll(page, host, pending);
  assert.equal(await host.callCount('answer_session'), 0);

  const approved = { ...pending, status: 'approved' };
  await host.setReply('activate_vpn', reply.resolve({ ...approved, vpnStatus: 'connecting' }));
  await nextPoll(page, host, approved);
  await host.waitForCall('activate_vpn');
  await nextPoll(page, host, { ...approved, vpnStatus: 'connecting' });
  assert.equal(await host.callCount('activate_vpn'), 1);
  assert.equal(await host.callCount('remote_start'), 0, 'the remote side starts only on a ready tunnel');

  await nextPoll(page, host, { ...approved, vpnStatus: 'connected', networkReady: true });
  await host.waitForCall('remote_start');
  await advance(page, 1000);
  await host.waitForCall('remote_status');
  await advance(page, 1000);
  await host.waitForCall('remote_status', 2);
  assert.equal(await host.callCount('remote_start'), 1);
  assert.equal(await host.callCount('remote_frame'), 0, 'the customer never fetches frames');

  await page.click('#end-session');
  await host.waitForCall('end_session');
  const order = await host.commandNames();
  assert.ok(order.lastIndexOf('remote_stop') < order.lastIndexOf('end_session'), order.join(', '));
});

pageTest('the panel keeps its elements across changes, so the ring fills from its old value; the meter speaks of the connection, not of the invitation', async (session) => {
  const waiting = sessionStatus({ code: '48213' });
  const { page, host } = await openMain(session, { replies: technicianReplies({ get_session_status: reply.resolve(waiting), answer_session: reply.hold() }) });
  await page.waitForSelector('#connection-panel:not([hidden]) .ring-fill');
  const meter = () =>
    page.evaluate(() => {
      const track = document.querySelector('.connection-track');
      return { text: track.getAttribute('aria-valuetext'), tooltip: track.title, now: track.getAttribute('aria-valuenow') };
    });
  assert.deepEqual(await meter(), { text: 'Desconectado · Aguardando o cliente', tooltip: 'Aguardando o cliente · 0%', now: '0' });
  assert.equal(await page.locator('#connection-status-label').textContent(), 'Aguardando o cliente');

  await page.evaluate(() => {
    window.__kivoFill = document.querySelector('.ring-fill');
    window.__kivoLabel = document.getElementById('connection-status-label');
    // The fill's transition runs in real time, not on the page clock, and a loaded machine can end
    // it before the page is read: its start is recorded as it happens.
    window.__kivoFilling = [];
    window.__kivoFill.addEventListener('transitionrun', (event) => window.__kivoFilling.push(event.propertyName));
  });
  await nextPoll(page, host, sessionStatus({ status: 'pending', peerLabel: 'Loja Centro' }));
  const after = await page.evaluate(() => {
    const fill = document.querySelector('.ring-fill');
    return {
      sameFill: fill === window.__kivoFill,
      sameLabel: document.getElementById('connection-status-label') === window.__kivoLabel,
      offset: fill.getAttribute('stroke-dashoffset'),
    };
  });
  assert.deepEqual(after, { sameFill: true, sameLabel: true, offset: '228.7' });
  await page.waitForFunction(() => window.__kivoFilling.includes('stroke-dashoffset'));
  assert.deepEqual(await meter(), { text: 'Conectando… · Confirmando a conexão', tooltip: 'Confirmando a conexão · 30%', now: '30' });
  assert.deepEqual((await panel(page)).steps, ['done', 'current', '', '', '']);
  assert.equal(await page.locator('.link-peer span').textContent(), 'Loja Centro');
});

pageTest('the waiting screen moves only small layers by transform and opacity, on a shared beat, and nothing moves while the page is hidden', async (session) => {
  const waiting = sessionStatus({ code: '48213' });
  const { page } = await openMain(session, { replies: technicianReplies({ get_session_status: reply.resolve(waiting) }) });
  await page.waitForSelector('#connection-panel:not([hidden]) .ring-orbit-layer');
  // Every computed property of the moving parts, and whether each part is small.
  const parts = () =>
    page.evaluate(() =>
      [['.ring-orbit-layer', null], ['.connection-segment.current', '::after']].map(([selector, pseudo]) => {
        const style = getComputedStyle(document.querySelector(selector), pseudo);
        // The layout box: a turned element's bounding box grows with its angle.
        const small = parseFloat(style.width) * parseFloat(style.height) <= 160 * 160;
        return { selector, small, style: Object.fromEntries([...style].map((name) => [name, style.getPropertyValue(name)])) };
      }));
  const beat = () => page.evaluate(() => document.documentElement.dataset.beat ?? null);
  const infinite = await page.evaluate(() =>
    document.getAnimations().filter((animation) => animation.effect.getComputedTiming().iterations === Infinity).length);
  assert.equal(infinite, 0, 'no animation keeps the view updating');

  const before = await parts();
  await advance(page, 1000);
  assert.equal(await beat(), '1');
  const after = await parts();
  for (const [index, part] of before.entries()) {
    assert.ok(part.small, part.selector);
    const changed = Object.keys(part.style).filter((name) => part.style[name] !== after[index].style[name]);
    assert.ok(changed.length > 0 && changed.every((name) => ['opacity', 'transform'].includes(name)), `${part.selector}: ${changed}`);
  }

  await page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  await advance(page, 3000);
  assert.equal(await beat(), '1');
  await page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'visible' });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  await advance(page, 1000);
  assert.equal(await beat(), '2');
});
