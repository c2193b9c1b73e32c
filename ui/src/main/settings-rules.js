// The rows of the settings dialog as pure functions of the page's state.

// The program names its system with a lower-case word; the dialog shows the system's own name.
const PLATFORM_NAMES = { windows: 'Windows', linux: 'Linux', macos: 'macOS' };

export function platformName(word) {
  if (typeof word !== 'string') return '';
  return PLATFORM_NAMES[word.toLowerCase()] ?? word;
}

export function serverRow({ desktop, serverStatus }) {
  if (!desktop) return { text: 'Prévia', online: false, title: serverStatus?.message ?? '' };
  const online = serverStatus?.online === true;
  return { text: online ? 'Conectado' : 'Indisponível', online, title: serverStatus?.message ?? '' };
}

export function usbRow(available) {
  if (available === null || available === undefined) return 'Aguardando consulta';
  return available ? 'Instalado' : 'Precisa preparar';
}

export function tunnelRow(session) {
  const status = session?.vpnStatus;
  if (status === 'connected') return session.networkReady === true ? 'Ativa nos dois computadores' : 'Aguardando o cliente';
  if (status === 'connecting') return 'Preparando';
  return 'Inativa';
}
