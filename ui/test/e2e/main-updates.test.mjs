// The update and report controls of the main page: the update status and banner, the install
// that ends the attendance and its failure, and the diagnostics report with its toast.
import assert from 'node:assert/strict';
import { pageHarness } from '../support/harness.mjs';
import { SIGN_IN_WINDOW, advance, openMain, sessionStatus, signedOut, technicianReplies } from '../support/main-page.mjs';
import { reply } from '../support/mock-host.mjs';

const pageTest = pageHarness();

const controls = (page) =>
  page.evaluate(() => {
    const byId = (id) => document.getElementById(id);
    const banner = byId('update-banner');
    const install = byId('install-update');
    const status = byId('update-status');
    return {
      status: status.textContent,
      statusTitle: status.title,
      statusError: status.classList.contains('error'),
      banner: banner.hidden ? null : banner.querySelector('[data-update-text]').textContent,
      blocking: banner.classList.contains('blocking'),
      install: install.hidden ? null : install.textContent,
      installDisabled: install.disabled,
    };
  });

async function checkWith(page, host, answer) {
  await host.setReply('check_for_update', answer);
  const before = await host.callCount('check_for_update');
  await page.click('#check-update');
  await host.waitForCall('check_for_update', before + 1);
  await advance(page, 0);
}

pageTest('the update status with and without the user having asked', async (session) => {
  const replies = technicianReplies({ check_for_update: reply.resolve({ status: 'up_to_date', version: null }) });
  const { page, host } = await openMain(session, { replies });
  await host.waitForCall('check_for_update');
  await advance(page, 0);
  // The automatic check's answer shows nothing.
  assert.deepEqual(await controls(page), {
    status: '', statusTitle: '', statusError: false, banner: null, blocking: false, install: null, installDisabled: false,
  });
  await checkWith(page, host, reply.resolve({ status: 'up_to_date', version: null }));
  assert.equal((await controls(page)).status, 'Você está atualizado.');

  await checkWith(page, host, reply.resolve({ status: 'outdated', version: '0.2.23' }));
  assert.deepEqual(await controls(page), {
    status: 'Nova versão 0.2.23 publicada. Não foi possível baixar; tente de novo.',
    statusTitle: 'Nova versão 0.2.23 publicada. Não foi possível baixar; tente de novo.',
    statusError: true,
    banner: 'Há uma versão nova do Vimbo. Não foi possível baixar agora; verifique a internet.',
    blocking: true,
    install: null,
    installDisabled: false,
  });

  await checkWith(page, host, reply.resolve({ status: 'newer', version: '0.2.23' }));
  assert.equal((await controls(page)).status, 'Não foi possível checar. Tente novamente.');
  await checkWith(page, host, reply.reject('Falha.'));
  assert.equal((await controls(page)).status, 'Não foi possível checar. Tente novamente.');

  await checkWith(page, host, reply.resolve({ status: 'ready', version: '0.2.23' }));
  const ready = await controls(page);
  assert.equal(ready.status, 'Atualização pronta.');
  assert.equal(ready.banner, 'Versão 0.2.23 pronta para instalar. Atualize para continuar usando o Vimbo.');
  assert.equal(ready.install, 'ATUALIZAR');
  assert.equal(await page.locator('#install-update').getAttribute('title'), 'Instalar versão 0.2.23 e finalizar o atendimento');
});

pageTest('a failed install gives the page back, polls, and the session still gets its answer', async (session) => {
  const waiting = sessionStatus({ code: '48213' });
  const replies = technicianReplies({
    check_for_update: reply.resolve({ status: 'ready', version: '0.2.23' }),
    get_session_status: reply.resolve(waiting),
    install_update: reply.hold(),
  });
  const { page, host } = await openMain(session, { replies });
  await host.waitForCall('get_session_status');
  await page.waitForSelector('#install-update:not([hidden])');
  await page.click('#install-update');
  await host.waitForCall('install_update');
  await advance(page, 0);
  const installing = await controls(page);
  assert.equal(installing.status, 'Finalizando atendimento…');
  assert.equal(installing.install, 'ATUALIZANDO…');
  assert.equal(installing.installDisabled, true);
  assert.equal(await page.locator('#check-update').isDisabled(), true);

  const polls = await host.callCount('get_session_status');
  await host.setReply('get_session_status', reply.resolve(sessionStatus({ status: 'pending', peerLabel: 'Cliente' })));
  await host.settleReject('install_update', 'O instalador baixado foi alterado.');
  await advance(page, 0);
  const failed = await controls(page);
  assert.equal(failed.status, 'Não foi possível atualizar.');
  assert.equal(failed.statusTitle, 'O instalador baixado foi alterado.');
  assert.equal(failed.statusError, true);
  assert.equal(failed.install, 'ATUALIZAR');
  assert.equal(failed.installDisabled, false);
  await host.waitForCall('get_session_status', polls + 1);
  await host.waitForCall('answer_session');
  await advance(page, 4000);
  await advance(page, 4000);
  assert.equal(await host.callCount('answer_session'), 1);
});

pageTest('the report: a reference in capitals is refused, a good one is shown with the toast for 15 s', async (session) => {
  const replies = technicianReplies({ send_diagnostics_report: reply.resolve('0123456789ABCDEF0123456789abcdef') });
  const { page, host } = await openMain(session, { replies });
  await host.waitForCall('get_session_status');
  const report = () =>
    page.evaluate(() => ({
      button: document.querySelector('#send-diagnostics .button-label').textContent,
      status: document.getElementById('report-status').textContent,
      title: document.getElementById('report-status').title,
      error: document.getElementById('report-status').classList.contains('error'),
      toast: document.getElementById('toast').classList.contains('visible') ? document.getElementById('toast').textContent : null,
    }));
  await page.click('#send-diagnostics');
  await host.waitForCall('send_diagnostics_report');
  await advance(page, 0);
  assert.deepEqual(await report(), {
    button: 'Tentar envio',
    status: 'Falha no envio. Tente novamente.',
    title: 'O servidor não confirmou o relatório.',
    error: true,
    toast: null,
  });

  await host.setReply('send_diagnostics_report', reply.hold());
  await page.click('#send-diagnostics');
  await host.waitForCall('send_diagnostics_report', 2);
  assert.equal((await report()).button, 'Enviando relatório…');
  assert.equal(await page.locator('#send-diagnostics').isDisabled(), true);
  // A second press while it runs does nothing.
  await page.locator('#send-diagnostics').dispatchEvent('click');
  assert.equal(await host.callCount('send_diagnostics_report'), 2);
  await host.settleResolve('send_diagnostics_report', '0123456789abcdef0123456789abcdef');
  await advance(page, 0);
  assert.deepEqual(await report(), {
    button: 'Enviar relatório',
    status: 'Relatório: 0123456789abcdef0123456789abcdef',
    title: '0123456789abcdef0123456789abcdef',
    error: false,
    toast: 'Relatório enviado. Referência: 0123456789abcdef0123456789abcdef',
  });
  await advance(page, 14900);
  assert.notEqual((await report()).toast, null);
  await advance(page, 100);
  assert.equal((await report()).toast, null);
});

pageTest('footer order in both editions, and the sign-in card shows banner and status only', async (session) => {
  const footer = (page) => page.evaluate(() => [...document.querySelectorAll('.footer-actions > *')].map((element) => element.id));
  const technician = await openMain(session);
  await technician.host.waitForCall('get_session_status');
  assert.deepEqual(await footer(technician.page), [
    'update-banner', 'update-status', 'check-update', 'send-diagnostics', 'sidebar-logout', 'report-status',
  ]);
  const client = await openMain(session, { path: '/?role=client', replies: technicianReplies({ get_environment: reply.resolve({ role: 'client', version: '0.2.22', platform: 'windows', computerName: 'PC' }) }) });
  await client.page.waitForSelector('#report-status', { state: 'attached' });
  assert.deepEqual(await footer(client.page), ['update-banner', 'update-status', 'check-update', 'send-diagnostics', 'report-status']);

  const signIn = await openMain(session, {
    viewport: SIGN_IN_WINDOW,
    replies: technicianReplies({ auth_status: reply.resolve(signedOut()), check_for_update: reply.resolve({ status: 'ready', version: '0.2.23' }) }),
  });
  await signIn.page.waitForSelector('#auth-form');
  await signIn.host.waitForCall('check_for_update');
  await advance(signIn.page, 0);
  assert.equal(await signIn.page.locator('#auth-form #update-banner:not([hidden])').count(), 1);
  assert.equal(await signIn.page.locator('#auth-form #update-status').count(), 1);
  assert.equal(await signIn.page.locator('#check-update, #send-diagnostics').count(), 0);
});
