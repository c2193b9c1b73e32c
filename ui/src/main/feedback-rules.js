// The feedback strip's decisions: the rewording of the program's texts, the loading text of each
// operation, and when the strip stays empty because another part of the screen shows the news.

// Outside the USB card the page speaks of "the connection" rather than of its machinery.
const REWORDINGS = [
  [/\bWireGuard(?:NT)?\b/gi, 'componente de conexão'],
  [/\bVPN\b/gi, 'conexão'],
  [/\bhandshake\b/gi, 'confirmação da conexão'],
  [/\b\d{1,3}(?:\.\d{1,3}){3}\b/g, 'endereço de conexão'],
  [/\bIP\b/g, 'endereço'],
];

export function rewordMessage(text) {
  return REWORDINGS.reduce((message, [pattern, replacement]) => message.replace(pattern, replacement), String(text));
}

// USB errors are shown as the program wrote them; everything else is reworded.
export function feedbackMessage(kind, message, source) {
  return kind === 'error' && String(source ?? '').includes('usb') ? String(message) : rewordMessage(message);
}

const LOADING_TEXTS = {
  saved_machine_connect: 'Conectando à máquina salva…',
  create_remote_network: 'Criando código de acesso remoto…',
  create_network: 'Criando código de atendimento…',
  join_network: 'Conectando ao técnico…',
  answer_session: 'Estabelecendo a conexão…',
  activate_vpn: 'Preparando conexão…',
  end_session: 'Encerrando atendimento e removendo a conexão…',
  share_usb_device: 'Compartilhando o USB. Autorize o Windows, se solicitado.',
  unshare_usb_device: 'Parando o compartilhamento USB…',
  attach_usb_device: 'Conectando o USB ao seu Windows…',
  detach_usb_device: 'Desconectando o USB…',
  cleanup_usb: 'Removendo conexões USB pendentes…',
};

export function loadingText(command) {
  return LOADING_TEXTS[command] ?? 'Aguarde…';
}

// Progress that the connection panel already shows in the USB view.
const PANEL_COMMANDS = ['join_network', 'answer_session', 'activate_vpn'];
const PANEL_MESSAGES = [
  'Conectando os dois computadores…',
  'Preparando conexão…',
  'Estabelecendo a conexão…',
  'Aguardando o outro computador.',
];
// Progress that the device row shows.
const DEVICE_ROW_COMMANDS = ['share_usb_device', 'unshare_usb_device', 'attach_usb_device', 'detach_usb_device'];

// Whether the strip shows the feedback: {feedback, view, busyCommand, shareAwaited}.
export function feedbackShown({ feedback, view, busyCommand, shareAwaited }) {
  if (!feedback) return false;
  if (view === 'usb') {
    const panelProgress =
      feedback.kind === 'loading' &&
      !shareAwaited &&
      (PANEL_COMMANDS.includes(busyCommand) || PANEL_MESSAGES.includes(feedback.message));
    if (panelProgress) return false;
    if (feedback.kind === 'success' && feedback.message === 'Conexão estabelecida.') return false;
  }
  return !(feedback.kind !== 'error' && DEVICE_ROW_COMMANDS.includes(feedback.source));
}

// The operations that may run now: none while the page unloads; one at a time, except that
// ending the attendance may start while another operation (not an end) runs.
export function runnerAdmits({ unloading, busy, busyCommand }, command) {
  if (unloading) return false;
  if (!busy) return true;
  return command === 'end_session' && busyCommand !== 'end_session';
}
