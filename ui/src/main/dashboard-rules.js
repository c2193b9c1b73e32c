// What the technician's cards show for a session: the code card or the running attendance, and
// the remote section's texts and controls.
import { isActiveSession, isReadyRemoteSession, isRemoteSession } from './session-rules.js';

export function isFiveDigits(code) {
  return typeof code === 'string' && /^\d{5}$/.test(code);
}

// The code is on show while it is waiting for the client and has not expired (nowSeconds: Unix).
export function codeShown(session, nowSeconds) {
  return (
    isFiveDigits(session?.code) &&
    session.status === 'waiting' &&
    typeof session.expiresAt === 'number' &&
    session.expiresAt > nowSeconds
  );
}

// The expiry as two-digit hour and minute in Brazilian Portuguese local time.
export function formatExpiry(expiresAtSeconds) {
  return new Intl.DateTimeFormat('pt-BR', { hour: '2-digit', minute: '2-digit' }).format(new Date(expiresAtSeconds * 1000));
}

function verifiedAttachment(usbStatus) {
  return (usbStatus?.attachments ?? []).find((attachment) => attachment?.verified === true) ?? null;
}

// The access card of the USB view: the running attendance, or the code card.
export function accessCardModel({ session, usbStatus, busy, busyCommand, nowSeconds }) {
  if (session && (session.status === 'pending' || session.status === 'approved')) {
    const attachment = verifiedAttachment(usbStatus);
    const ready = session.networkReady === true;
    let status = 'Conexão automática';
    if (attachment) status = 'USB conectado ao seu Windows.';
    else if (ready) status = 'Selecione um dispositivo abaixo.';
    let action = null;
    if (attachment && attachment.port !== undefined && attachment.port !== null) {
      action = { kind: 'detach', port: attachment.port };
    } else if (ready) {
      action = { kind: 'refresh' };
    }
    return {
      kind: 'attendance',
      heading: session.peerLabel || 'Cliente conectado',
      status,
      ready,
      chips: ['Windows', attachment ? 'USB conectado' : 'USB', ready ? 'Pronto para uso' : 'Preparando'],
      action,
    };
  }
  const shown = codeShown(session, nowSeconds);
  const creating = busy && busyCommand === 'create_network';
  return {
    kind: 'code',
    shown,
    code: shown ? session.code : 'Código de acesso',
    expiry: shown ? formatExpiry(session.expiresAt) : '',
    generate: {
      disabled: busy || session?.status === 'waiting',
      label: creating ? 'Criando código…' : 'Gerar código OTP',
    },
  };
}

// The remote section of the technician: {session, busy, busyCommand, opening, viewerError}.
export function remoteSectionModel({ session, busy, busyCommand, opening, viewerError }) {
  const remote = isRemoteSession(session);
  const ready = isReadyRemoteSession(session);
  const usbRunning = isActiveSession(session) && session.mode !== 'remote';
  const running = busy ? busyCommand : '';

  let status = 'Crie um código para o Cliente entrar.';
  if (usbRunning) status = 'Encerre o atendimento USB para iniciar acesso remoto.';
  else if (ready) {
    if (opening) status = 'Abrindo controle…';
    else if (viewerError) status = 'Não foi possível abrir o controle.';
    else status = 'Tela e controle em janela separada.';
  } else if (remote) {
    if (session.status === 'waiting') status = 'Aguardando o Cliente inserir o código.';
    else if (session.status === 'pending') status = 'Conectando ao técnico…';
    else status = 'Preparando a conexão…';
  }

  const ending = running === 'end_session';
  const creating = running === 'create_remote_network';
  return {
    waitingCode: !remote,
    status,
    heading: remote ? session.peerLabel || 'Cliente' : 'Conectar ao Cliente',
    end: { hidden: !remote, disabled: ending, label: ending ? 'Encerrando…' : 'Encerrar acesso remoto' },
    code: { hidden: !remote, text: remote && isFiveDigits(session.code) ? session.code : '— — —' },
    codePanelHidden: remote && session.status !== 'waiting',
    generate: { disabled: busy || remote || usbRunning, creating, label: creating ? 'Criando código…' : 'Gerar código OTP' },
    display: { hidden: !ready, disabled: opening, label: opening ? 'Abrindo…' : 'Abrir controle' },
    error: viewerError,
    retry: { hidden: !(ready && viewerError), disabled: busy || opening },
  };
}
