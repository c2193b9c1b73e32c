import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  checkedUpdateStatus,
  isReportReference,
  reportControlsModel,
  reportToastText,
  updateControlsModel,
} from '../../src/main/updates.js';

const base = { status: null, asked: false, checking: false, installing: false, installError: '' };
const model = (fields) => updateControlsModel({ ...base, ...fields });

test('the status line: first match, with and without the user having asked', () => {
  const rows = [
    [{ installing: true, installError: 'x', checking: true, status: { status: 'ready', version: '0.2.23' } }, 'Finalizando atendimento…', false],
    [{ installError: 'Falhou.', checking: true }, 'Não foi possível atualizar.', true],
    [{ checking: true, status: { status: 'unavailable' } }, 'Verificando atualização…', false],
    [{ status: { status: 'unavailable', version: null } }, 'Não foi possível checar. Tente novamente.', true],
    [{ status: { status: 'up_to_date', version: null } }, '', false],
    [{ status: { status: 'up_to_date', version: null }, asked: true }, 'Você está atualizado.', false],
    [{ status: { status: 'ready', version: '0.2.23' } }, 'Atualização pronta.', false],
    [{ status: { status: 'outdated', version: '0.2.23' } }, 'Nova versão 0.2.23 publicada. Não foi possível baixar; tente de novo.', true],
    [{ status: { status: 'outdated', version: null } }, 'Nova versão  publicada. Não foi possível baixar; tente de novo.', true],
    [{}, '', false],
  ];
  for (const [fields, text, error] of rows) {
    const line = model(fields).status;
    assert.equal(line.text, text, JSON.stringify(fields));
    assert.equal(line.error, error, JSON.stringify(fields));
  }
  assert.equal(model({ installError: 'O instalador baixado foi alterado.' }).status.title, 'O instalador baixado foi alterado.');
  assert.equal(model({ status: { status: 'ready', version: '1.0.0' } }).status.title, 'Atualização pronta.');
});

test('the banner and the install button follow the status', () => {
  const ready = model({ status: { status: 'ready', version: '0.2.23' } });
  assert.deepEqual(ready.banner, { hidden: false, blocking: true, text: 'Versão 0.2.23 pronta para instalar. Atualize para continuar usando o Vimbo.' });
  assert.deepEqual(ready.install, { hidden: false, disabled: false, busy: false, text: 'ATUALIZAR', title: 'Instalar versão 0.2.23 e finalizar o atendimento' });
  assert.equal(model({ status: { status: 'ready', version: null } }).install.title, 'Atualizar aplicativo e finalizar o atendimento');
  assert.equal(model({ status: { status: 'ready', version: null } }).banner.text, 'Versão nova pronta para instalar. Atualize para continuar usando o Vimbo.');
  const installing = model({ status: { status: 'ready', version: '0.2.23' }, installing: true });
  assert.equal(installing.install.text, 'ATUALIZANDO…');
  assert.equal(installing.install.disabled, true);
  assert.equal(installing.check.disabled, true);
  const outdated = model({ status: { status: 'outdated', version: '0.2.23' } });
  assert.deepEqual(outdated.banner, { hidden: false, blocking: true, text: 'Há uma versão nova do Vimbo. Não foi possível baixar agora; verifique a internet.' });
  assert.equal(outdated.install.hidden, true);
  for (const word of ['up_to_date', 'unavailable']) assert.equal(model({ status: { status: word } }).banner.hidden, true);
  assert.deepEqual(model({ checking: true }).check, { disabled: true, busy: true, refreshing: true });
});

test('a reply outside the four words counts as unavailable', () => {
  assert.deepEqual(checkedUpdateStatus({ status: 'ready', version: '0.2.23' }), { status: 'ready', version: '0.2.23' });
  for (const reply of [null, 'ready', { status: 'READY' }, { status: 'newer', version: '1' }, [], 7]) {
    assert.deepEqual(checkedUpdateStatus(reply), { status: 'unavailable', version: null });
  }
});

test('report references are 32 lower-case hexadecimal digits', () => {
  assert.equal(isReportReference('0123456789abcdef0123456789abcdef'), true);
  for (const bad of ['0123456789ABCDEF0123456789abcdef', '0123456789abcdef0123456789abcde', '0123456789abcdef0123456789abcdef0', null, 12]) {
    assert.equal(isReportReference(bad), false, String(bad));
  }
  assert.equal(reportToastText('ab'), 'Relatório enviado. Referência: ab');
});

test('the report controls by state', () => {
  assert.deepEqual(reportControlsModel({ state: 'idle', reference: '', errorText: '' }), {
    button: { disabled: false, busy: false, text: 'Enviar relatório' },
    status: { text: '', title: '', error: false },
  });
  assert.deepEqual(reportControlsModel({ state: 'loading', reference: '', errorText: '' }).button, { disabled: true, busy: true, text: 'Enviando relatório…' });
  assert.deepEqual(reportControlsModel({ state: 'sent', reference: 'abc', errorText: '' }).status, { text: 'Relatório: abc', title: 'abc', error: false });
  const failed = reportControlsModel({ state: 'error', reference: '', errorText: 'Sem conexão.' });
  assert.equal(failed.button.text, 'Tentar envio');
  assert.deepEqual(failed.status, { text: 'Falha no envio. Tente novamente.', title: 'Sem conexão.', error: true });
});
