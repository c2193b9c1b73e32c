// The customer's screen in Chromium under the page clock, with the mock bridge of the client
// edition: the code field's filter and check, the remote section's texts as the remote host moves,
// the consent label with privacy, the retry, the window's size sent only on a change, and the
// other party's values shown as text, and pictures of the screen in both themes.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { RESULTS, pageHarness } from '../support/harness.mjs';
import { focusedId, tabTo } from '../support/keyboard.mjs';
import {
  advance, environment, idleUsb, nextAnswer, nextPoll, openMain, sessionStatus,
} from '../support/main-page.mjs';
import { reply } from '../support/mock-host.mjs';

const pageTest = pageHarness();
const CLIENT_WINDOW = { width: 680, height: 660 };

const REMOTE_ID = 'remota-cliente';
const remoteSession = (overrides = {}) =>
  sessionStatus({ mode: 'remote', sessionId: REMOTE_ID, peerLabel: 'Oficina Central', ...overrides });
const READY = remoteSession({ status: 'approved', vpnStatus: 'connected', networkReady: true });
const snapshot = (state, overrides = {}) => ({
  state, role: 'client', sessionId: REMOTE_ID, width: 1280, height: 720, fps: 15, quality: 65, frames: 0, bytes: 0,
  message: null, controlEnabled: false, privacyEnabled: false, ...overrides,
});

function clientReplies(overrides = {}) {
  return {
    get_environment: reply.resolve(environment({ role: 'client', computerName: 'Caixa 2' })),
    get_session_status: reply.resolve(null),
    usbip_status: reply.resolve(idleUsb()),
    usbip_environment: reply.resolve({ serverAvailable: true, clientAvailable: false }),
    list_exportable_devices: reply.resolve([]),
    server_status: reply.resolve({ online: true, message: 'Servidor seguro disponível.' }),
    saved_grants_list: reply.resolve([]),
    ...overrides,
  };
}

async function openClient(session, overrides = {}) {
  const opened = await openMain(session, { replies: clientReplies(overrides), viewport: CLIENT_WINDOW });
  await opened.host.waitForCall('get_session_status');
  await advance(opened.page, 0);
  return opened;
}

// Sets what remote_status answers and lets one status poll run.
const nextStatus = (page, host, remote) => nextAnswer(page, host, 'remote_status', remote, 1000);

const remoteTexts = (page) =>
  page.evaluate(() => {
    const byId = (id) => document.getElementById(id);
    return {
      status: byId('remote-status').textContent,
      consent: byId('remote-consent-label').textContent,
      error: byId('remote-error').hidden ? null : byId('remote-error').textContent,
      retry: byId('remote-retry').hidden ? null : byId('remote-retry').disabled ? 'disabled' : 'enabled',
    };
  });

const modesSent = async (host) => (await host.calls('client_window_mode')).map((call) => call.args.mode);

pageTest('the code field keeps five digits, refuses a short code on the page and sends a whole one', async (session) => {
  const pending = remoteSession({ status: 'pending' });
  const { page, host } = await openClient(session, { join_network: reply.hold() });
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'connection-code', 'the empty screen focuses the code');
  assert.equal(await page.locator('#client-title').textContent(), 'Conecte-se ao seu técnico.');

  await page.locator('#connection-code').pressSequentially('1a2-3');
  assert.equal(await page.inputValue('#connection-code'), '123');
  await page.click('#connect-button');
  assert.equal(await page.locator('#code-error').textContent(), 'Digite os 5 dígitos do código do técnico.');
  assert.equal(await page.getAttribute('#connection-code', 'aria-invalid'), 'true');
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'connection-code');
  assert.equal(await host.callCount('join_network'), 0);

  await page.locator('#connection-code').pressSequentially('4 5 6 7');
  assert.equal(await page.inputValue('#connection-code'), '12345', 'at most five digits, non-digits dropped');
  assert.equal(await page.locator('#code-error').isHidden(), true, 'typing clears the error');
  assert.equal(await page.getAttribute('#connection-code', 'aria-invalid'), null);

  await page.locator('#connection-code').press('Enter');
  assert.deepEqual(await host.waitForCall('join_network'), { code: '12345' });
  assert.equal(await page.locator('#client-connect').isHidden(), true, 'the card hides while the code is sent');
  assert.equal(await page.locator('#connect-button .button-label').textContent(), 'Enviando pedido…');
  assert.equal(await page.locator('#connect-button').isDisabled(), true);

  await host.settleResolve('join_network', { ...pending, mode: 'usb', sessionId: 'usb-1' });
  await page.waitForFunction(() => document.getElementById('client-title')?.textContent === 'Seu atendimento.');
  assert.equal(await page.locator('#client-connect').isHidden(), true, 'hidden while the session is pending');
  assert.equal(await page.locator('#client-session').textContent(), 'Oficina Central');
});

pageTest('a failed join shows the sentence with its retry and gives the form back', async (session) => {
  const { page, host } = await openClient(session, {
    join_network: reply.reject('Código não encontrado. Confira o código mostrado no técnico.'),
  });
  await page.fill('#connection-code', '54321');
  await page.click('#connect-button');
  await host.waitForCall('join_network');
  await page.waitForSelector('#retry-action');
  assert.equal(await page.locator('.inline-feedback-text').textContent(), 'Código não encontrado. Confira o código mostrado no técnico.');
  assert.equal(await page.locator('#client-connect').isVisible(), true);
  assert.equal(await page.locator('#connect-button .button-label').textContent(), 'Conectar');
  await page.click('#retry-action');
  assert.deepEqual(await host.waitForCall('join_network', 2), { code: '54321' });
});

pageTest('the remote section follows the session and the remote host, and the consent label tells of control and privacy', async (session) => {
  const { page, host } = await openClient(session, {
    remote_start: reply.hold(),
    remote_status: reply.resolve(snapshot('waiting')),
    activate_vpn: reply.resolve({ ...READY, networkReady: false, vpnStatus: 'connecting' }),
  });
  await nextPoll(page, host, remoteSession({ status: 'pending' }));
  await page.waitForSelector('#remote-session');
  assert.equal(await page.locator('#connect-form').count(), 0, 'the code screen made way for the remote section');
  assert.equal(await page.locator('#remote-session-label').textContent(), 'Tela e controle remoto');
  assert.deepEqual(await remoteTexts(page), {
    status: 'Conectando ao técnico…', consent: 'Acesso à tela autorizado para este atendimento.', error: null, retry: null,
  });
  assert.equal(await page.locator('#remote-end').isVisible(), true);

  await nextPoll(page, host, remoteSession({ status: 'approved' }));
  assert.equal((await remoteTexts(page)).status, 'Preparando a conexão…');

  await nextPoll(page, host, READY);
  await host.waitForCall('remote_start');
  assert.equal((await remoteTexts(page)).status, 'Preparando tela e controle…');
  await host.settleResolve('remote_start', snapshot('waiting'));
  await page.waitForFunction(() => document.getElementById('remote-status').textContent === 'Aguardando o outro computador…');

  await nextStatus(page, host, snapshot('connected', { frames: 2 }));
  assert.deepEqual(await remoteTexts(page), {
    status: 'Tela e controle remoto ativos.', consent: 'Acesso à tela autorizado para este atendimento.', error: null, retry: null,
  });
  await nextStatus(page, host, snapshot('connected', { frames: 3, controlEnabled: true }));
  assert.equal((await remoteTexts(page)).consent, 'Seu computador está sendo controlado');
  await nextStatus(page, host, snapshot('connected', { frames: 4, controlEnabled: true, privacyEnabled: true }));
  assert.equal((await remoteTexts(page)).consent, 'Seu computador está sendo controlado. Ctrl+Shift+F11 encerra o acesso.');

  await nextStatus(page, host, snapshot('stopped', { controlEnabled: false }));
  assert.deepEqual(await remoteTexts(page), {
    status: 'Acesso remoto interrompido.', consent: 'Acesso à tela autorizado para este atendimento.', error: null, retry: 'enabled',
  });
  assert.equal(await host.callCount('remote_frame'), 0, 'the customer never fetches frames');
});

pageTest('an error shows its message or the fallback, and the retry starts the remote side again', async (session) => {
  const { page, host } = await openClient(session, {
    get_session_status: reply.resolve(READY),
    remote_start: reply.reject('Aguarde a limpeza do acesso remoto anterior.'),
  });
  await host.waitForCall('remote_start');
  await page.waitForFunction(() => !document.getElementById('remote-error').hidden);
  assert.deepEqual(await remoteTexts(page), {
    status: 'Não foi possível iniciar o acesso remoto.',
    consent: 'Acesso à tela autorizado para este atendimento.',
    error: 'Aguarde a limpeza do acesso remoto anterior.',
    retry: 'enabled',
  });

  await host.setReply('remote_start', reply.resolve(snapshot('error', { message: null })));
  await page.click('#remote-retry');
  await host.waitForCall('remote_start', 2);
  await page.waitForFunction(() => document.getElementById('remote-error').textContent === 'O acesso remoto foi interrompido.');
  assert.equal((await remoteTexts(page)).retry, 'enabled');

  await host.setReply('remote_status', reply.resolve(snapshot('connected', { frames: 1, controlEnabled: true })));
  await host.setReply('remote_start', reply.resolve(snapshot('starting')));
  await page.click('#remote-retry');
  await host.waitForCall('remote_start', 3);
  await page.waitForFunction(() => document.getElementById('remote-error').hidden);
  assert.equal((await remoteTexts(page)).retry, null, 'no retry while the remote side starts');
  await nextStatus(page, host, snapshot('connected', { frames: 1, controlEnabled: true }));
  assert.deepEqual(await remoteTexts(page), {
    status: 'Tela e controle remoto ativos.', consent: 'Seu computador está sendo controlado', error: null, retry: null,
  });
});

pageTest('the retry waits for a ready tunnel, and the end stops the remote side first and brings back an empty code screen', async (session) => {
  const { page, host } = await openClient(session, {
    get_session_status: reply.resolve(READY),
    remote_start: reply.resolve(snapshot('error', { message: 'Falhou.' })),
    remote_stop: reply.resolve(snapshot('stopped')),
    end_session: reply.hold(),
  });
  await host.waitForCall('remote_start');
  await page.waitForFunction(() => !document.getElementById('remote-retry').hidden);
  await nextPoll(page, host, { ...READY, networkReady: false, vpnStatus: 'connecting' });
  assert.equal((await remoteTexts(page)).retry, null, 'no retry without the tunnel');
  assert.equal((await remoteTexts(page)).status, 'Preparando a conexão…');
  await nextPoll(page, host, READY);

  await page.click('#remote-end');
  await host.waitForCall('end_session');
  assert.equal(await page.locator('#remote-end .button-label').textContent(), 'Encerrando…');
  assert.equal(await page.locator('#remote-end').isDisabled(), true);
  assert.equal((await remoteTexts(page)).retry, 'disabled', 'no retry while the attendance ends');
  const order = await host.commandNames();
  assert.ok(order.indexOf('remote_stop') < order.indexOf('end_session'), order.join(', '));

  await host.setReply('get_session_status', reply.resolve(null));
  await host.settleResolve('end_session', null);
  await page.waitForSelector('#connect-form');
  assert.equal(await page.inputValue('#connection-code'), '');
  assert.equal(await page.locator('.inline-feedback-text').textContent(), 'Atendimento encerrado.');
});

pageTest('the window mode is sent at the first computation and then only when it changes', async (session) => {
  const { page, host } = await openClient(session, { join_network: reply.hold() });
  assert.deepEqual(await modesSent(host), ['compact']);
  await advance(page, 4000);
  await advance(page, 4000);
  assert.deepEqual(await modesSent(host), ['compact'], 'unchanged polls send nothing');

  await page.fill('#connection-code', '11111');
  await page.click('#connect-button');
  await host.waitForCall('join_network');
  await page.waitForFunction(() => window.__kivoMock.calls.filter((call) => call.command === 'client_window_mode').length === 2);
  assert.deepEqual(await modesSent(host), ['compact', 'expanded'], 'sending the code expands');

  await host.settleReject('join_network', 'Código não encontrado. Confira o código mostrado no técnico.');
  await page.waitForSelector('#retry-action');
  await advance(page, 4000);
  await advance(page, 4000);
  assert.deepEqual(await modesSent(host), ['compact', 'expanded'], 'the error keeps the window expanded');
});

pageTest('the window mode follows the session, a tunnel left behind and the grants; a failure of the command is ignored', async (session) => {
  const grant = { id: 'a'.repeat(32), technicianName: 'Ana', currentSession: false, backgroundReady: true, message: null, revocationPending: false };
  const { page, host } = await openClient(session, { client_window_mode: reply.reject('Não foi possível ajustar a janela do Cliente.') });
  assert.deepEqual(await modesSent(host), ['compact']);
  await nextPoll(page, host, sessionStatus({ status: 'pending', sessionId: 'usb-3' }));
  assert.deepEqual(await modesSent(host), ['compact', 'expanded']);
  await nextPoll(page, host, sessionStatus({ status: 'closed', sessionId: 'usb-3', vpnStatus: 'connected' }));
  assert.deepEqual(await modesSent(host), ['compact', 'expanded'], 'an ended session with its tunnel left stays expanded');
  await nextPoll(page, host, null);
  assert.deepEqual(await modesSent(host), ['compact', 'expanded', 'compact']);

  await host.setReply('saved_grants_list', reply.resolve([grant]));
  await advance(page, 8000);
  await page.waitForSelector('.saved-grant-row');
  await advance(page, 0);
  assert.deepEqual(await modesSent(host), ['compact', 'expanded', 'compact', 'expanded'], 'a listed grant needs room');
});

pageTest('a consent given before the code is granted once the remote attendance shows control and a frame', async (session) => {
  const granted = { id: 'b'.repeat(32), technicianName: 'Ana', currentSession: true, backgroundReady: true, message: null, revocationPending: false };
  const { page, host } = await openClient(session, {
    join_network: reply.resolve(remoteSession({ status: 'pending' })),
    remote_start: reply.resolve(snapshot('connected', { controlEnabled: true })),
    remote_status: reply.resolve(snapshot('connected', { controlEnabled: true })),
    saved_access_grant: reply.resolve(granted),
  });
  await page.waitForSelector('#initial-saved-consent #allow-saved-access');
  assert.equal(await page.locator('#client-saved-access').isHidden(), true);
  await page.click('#initial-saved-consent #allow-saved-access');
  await page.click('#saved-dialog-confirm');
  await page.waitForSelector('.saved-access-modal', { state: 'detached' });
  assert.equal(await page.locator('#initial-saved-consent .saved-intent-status').textContent(), 'Aguardando conexão REMOTO.');

  await page.locator('#connection-code').pressSequentially('98765');
  await page.click('#connect-button');
  await host.waitForCall('join_network');
  await page.waitForSelector('#remote-session');
  assert.equal(await page.locator('#initial-saved-consent').count(), 0);
  assert.equal(await page.locator('#client-saved-access .saved-intent-status').textContent(), 'Aguardando conexão REMOTO.');
  assert.equal(await page.locator('#client-saved-access #allow-saved-access').isChecked(), true);

  await nextPoll(page, host, READY);
  await host.waitForCall('remote_start');
  assert.equal(await host.callCount('saved_access_grant'), 0, 'no frame yet');
  await host.setReply('saved_grants_list', reply.resolve([granted]));
  await nextStatus(page, host, snapshot('connected', { controlEnabled: true, frames: 1 }));
  assert.deepEqual(await host.waitForCall('saved_access_grant'), { sessionId: REMOTE_ID });
  await page.waitForSelector('.saved-grant-row');
  await nextStatus(page, host, snapshot('connected', { controlEnabled: true, frames: 2 }));
  assert.equal(await host.callCount('saved_access_grant'), 1);
  assert.equal(await page.locator('#client-saved-access #allow-saved-access').isChecked(), true);
});

pageTest('the grant dialog\'s "Confirmar" from the keyboard leaves the focus on the consent box, also while the grant is prepared', async (session) => {
  const granted = { id: 'c'.repeat(32), technicianName: 'Ana', currentSession: true, backgroundReady: true, message: null, revocationPending: false };
  const { page, host } = await openClient(session, {
    get_session_status: reply.resolve(READY),
    remote_start: reply.resolve(snapshot('connected', { controlEnabled: true })),
    remote_status: reply.resolve(snapshot('connected', { controlEnabled: true })),
    saved_access_grant: reply.hold(),
  });
  await host.waitForCall('remote_start');
  await nextStatus(page, host, snapshot('connected', { controlEnabled: true, frames: 1 }));
  await page.waitForSelector('#client-saved-access #allow-saved-access');
  await page.focus('#remote-end');
  await tabTo(page, '#allow-saved-access');
  await page.keyboard.press('Space');
  await page.waitForSelector('.saved-access-modal');
  await tabTo(page, '#saved-dialog-confirm');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.saved-access-modal', { state: 'detached' });
  assert.equal(await focusedId(page), 'allow-saved-access');
  await advance(page, 0);
  assert.deepEqual(await host.waitForCall('saved_access_grant'), { sessionId: REMOTE_ID });
  await advance(page, 0);
  assert.equal(await page.locator('#client-saved-access .saved-intent-status').textContent(), 'Preparando acesso…');
  assert.equal(await focusedId(page), 'allow-saved-access', 'held while the grant is prepared');
  await page.keyboard.press('Space');
  await advance(page, 0);
  assert.equal(await page.locator('.saved-access-modal').count(), 0, 'no dialog while the grant is prepared');

  await host.setReply('saved_grants_list', reply.resolve([granted]));
  await host.settleResolve('saved_access_grant', granted);
  await page.waitForSelector('.saved-grant-row');
  assert.equal(await focusedId(page), 'allow-saved-access');
  assert.equal(await page.locator('#allow-saved-access').isChecked(), true);
  assert.equal(await page.locator('#allow-saved-access').getAttribute('aria-disabled'), null);
});

const MARKUP = `<img src="x" onerror="window.injected=1"><b class="injected">b</b> & "aspas" 'apóstrofo'`;

pageTest('the other party\'s name and the remote host\'s message are shown as text', async (session) => {
  const cases = [
    { field: 'peerLabel', selector: '#client-session', status: remoteSession({ mode: 'usb', status: 'pending', peerLabel: MARKUP }) },
    { field: 'message', selector: '#remote-error', status: READY, remote: snapshot('error', { message: MARKUP }) },
  ];
  for (const { field, selector, status, remote } of cases) {
    const { page } = await openClient(session, {
      get_session_status: reply.resolve(status),
      remote_start: reply.resolve(remote ?? snapshot('waiting')),
    });
    await page.waitForFunction(
      ([where, text]) => document.querySelector(where)?.textContent === text, [selector, MARKUP]);
    const parsed = await page.evaluate(() => ({
      elements: document.querySelectorAll('img[src="x"], b.injected').length,
      ran: window.injected === 1,
    }));
    assert.deepEqual(parsed, { elements: 0, ran: false }, field);
  }
});

// Pictures of the customer's screen in its three main states, saved where the screen pictures go,
// never in the source tree; at the window's width nothing scrolls sideways.

for (const theme of ['light', 'dark']) {
  pageTest(`the customer's screen in the ${theme} theme: code entry, waiting, controlled`, async (session) => {
    await mkdir(RESULTS, { recursive: true });
    const grant = { id: 'c'.repeat(32), technicianName: 'Ana Técnica', currentSession: true, backgroundReady: true, message: null, revocationPending: false };
    const device = {
      instanceId: 'USB\\VID_04E8&PID_6860\\R58M', busId: '1-3', description: 'Galaxy SAMSUNG', vid: '04e8', pid: '6860',
      shared: false, attached: false, eligible: true, owned: false, blockedReason: '',
    };
    const states = [
      { name: 'code', status: null, height: 520, ready: '#connection-code' },
      {
        name: 'waiting',
        status: sessionStatus({ status: 'approved', vpnStatus: 'connecting', peerLabel: 'Oficina Central' }),
        height: 660,
        ready: '.connection-panel.connecting',
      },
      { name: 'controlled', status: READY, height: 660, ready: '.saved-grant-row', grants: [grant] },
    ];
    for (const { name, status, height, ready, grants = [] } of states) {
      const controlled = snapshot('connected', { frames: 9, controlEnabled: true, privacyEnabled: true });
      const { page } = await openMain(session, {
        replies: clientReplies({
          get_session_status: reply.resolve(status),
          list_exportable_devices: reply.resolve([device]),
          activate_vpn: reply.hold(),
          remote_start: reply.resolve(controlled),
          remote_status: reply.resolve(controlled),
          saved_grants_list: reply.resolve(grants),
        }),
        viewport: { width: 680, height },
        storage: { 'kivo-theme': theme },
      });
      await page.waitForSelector(ready);
      await advance(page, 1000);
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
      assert.equal(overflow, false, name);
      await page.screenshot({ path: join(RESULTS, `client-screen-${name}-${theme}.png`) });
    }
  });
}
