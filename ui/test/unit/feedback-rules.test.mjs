import assert from 'node:assert/strict';
import { test } from 'node:test';
import { feedbackMessage, feedbackShown, loadingText, rewordMessage, runnerAdmits } from '../../src/main/feedback-rules.js';

test('rewording names the connection instead of its machinery', () => {
  const cases = [
    ['Falha no handshake da VPN em 10.77.0.2 (IP do técnico).', 'Falha no confirmação da conexão da conexão em endereço de conexão (endereço do técnico).'],
    ['O WireGuard não respondeu.', 'O componente de conexão não respondeu.'],
    ['wireguardNT ausente; WIREGUARD parado.', 'componente de conexão ausente; componente de conexão parado.'],
    ['vpn, Vpn e VPN', 'conexão, conexão e conexão'],
    ['HANDSHAKE recusado', 'confirmação da conexão recusado'],
    ['ip e Ip ficam; IP muda; IPs e ZIP ficam', 'ip e Ip ficam; endereço muda; IPs e ZIP ficam'],
    ['Versão 0.2.22 e 1.2.3.4567', 'Versão 0.2.22 e 1.2.3.4567'],
    ['192.168.0.1:3240', 'endereço de conexão:3240'],
    ['VPNs e handshakes ficam', 'VPNs e handshakes ficam'],
  ];
  for (const [input, expected] of cases) assert.equal(rewordMessage(input), expected, input);
});

test('USB errors keep the program\'s words; every other feedback is reworded', () => {
  const text = 'A VPN em 10.0.0.1 falhou.';
  assert.equal(feedbackMessage('error', text, 'share_usb_device'), text);
  assert.equal(feedbackMessage('error', text, 'cleanup_usb'), text);
  assert.equal(feedbackMessage('success', text, 'share_usb_device'), 'A conexão em endereço de conexão falhou.');
  assert.equal(feedbackMessage('loading', text, 'attach_usb_device'), 'A conexão em endereço de conexão falhou.');
  assert.equal(feedbackMessage('error', text, 'activate_vpn'), 'A conexão em endereço de conexão falhou.');
  assert.equal(feedbackMessage('error', text, ''), 'A conexão em endereço de conexão falhou.');
});

test('each operation has its loading text', () => {
  assert.equal(loadingText('create_network'), 'Criando código de atendimento…');
  assert.equal(loadingText('end_session'), 'Encerrando atendimento e removendo a conexão…');
  assert.equal(loadingText('share_usb_device'), 'Compartilhando o USB. Autorize o Windows, se solicitado.');
  assert.equal(loadingText('remote_stop'), 'Aguarde…');
});

test('the strip leaves the connection progress to the panel and the device progress to the row', () => {
  const loading = (message, source = '') => ({ kind: 'loading', message, source });
  const cases = [
    [{ feedback: null, view: 'usb' }, false],
    [{ feedback: loading('Aguarde…'), view: 'usb', busyCommand: 'join_network' }, false],
    [{ feedback: loading('Aguarde…'), view: 'usb', busyCommand: 'join_network', shareAwaited: true }, true],
    [{ feedback: loading('Aguarde…'), view: 'remote', busyCommand: 'answer_session' }, true],
    [{ feedback: loading('Conectando os dois computadores…'), view: 'usb', busyCommand: '' }, false],
    [{ feedback: loading('Criando código de atendimento…'), view: 'usb', busyCommand: 'create_network' }, true],
    [{ feedback: { kind: 'success', message: 'Conexão estabelecida.' }, view: 'usb' }, false],
    [{ feedback: { kind: 'success', message: 'Conexão estabelecida.' }, view: 'remote' }, true],
    [{ feedback: { kind: 'error', message: 'Preparando conexão…', source: 'activate_vpn' }, view: 'usb' }, true],
    [{ feedback: loading('x', 'share_usb_device'), view: 'remote' }, false],
    [{ feedback: { kind: 'success', message: 'x', source: 'detach_usb_device' }, view: 'usb' }, false],
    [{ feedback: { kind: 'error', message: 'x', source: 'detach_usb_device' }, view: 'usb' }, true],
    [{ feedback: loading('x', 'cleanup_usb'), view: 'usb' }, true],
  ];
  for (const [input, expected] of cases) assert.equal(feedbackShown(input), expected, JSON.stringify(input));
});

test('one operation at a time; only an end may start over another, never over an end', () => {
  const cases = [
    [{ unloading: false, busy: false, busyCommand: '' }, 'create_network', true],
    [{ unloading: true, busy: false, busyCommand: '' }, 'end_session', false],
    [{ unloading: false, busy: true, busyCommand: 'share_usb_device' }, 'create_network', false],
    [{ unloading: false, busy: true, busyCommand: 'share_usb_device' }, 'end_session', true],
    [{ unloading: false, busy: true, busyCommand: 'end_session' }, 'end_session', false],
  ];
  for (const [state, command, expected] of cases) assert.equal(runnerAdmits(state, command), expected, `${command} ${JSON.stringify(state)}`);
});
