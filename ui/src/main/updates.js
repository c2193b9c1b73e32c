// The update and report controls as plain data: from the page's update and report fields to what
// each control shows. No document, no program: the controller (updates-controls.js) applies it.

export const UPDATE_WORDS = ['up_to_date', 'ready', 'unavailable', 'outdated'];
export const REPORT_UNCONFIRMED = 'O servidor não confirmou o relatório.';
export const TOAST_MS = 15000;

// The reply of check_for_update as an update status; anything else counts as unavailable.
export function checkedUpdateStatus(reply) {
  if (reply !== null && typeof reply === 'object' && UPDATE_WORDS.includes(reply.status)) {
    return { status: reply.status, version: typeof reply.version === 'string' ? reply.version : null };
  }
  return { status: 'unavailable', version: null };
}

// A report reference: exactly 32 characters from 0-9 and a-f.
export function isReportReference(reply) {
  return typeof reply === 'string' && /^[0-9a-f]{32}$/.test(reply);
}

function statusLine({ status, asked, checking, installing, installError }) {
  const word = status?.status;
  if (installing) return { text: 'Finalizando atendimento…', error: false };
  if (installError) return { text: 'Não foi possível atualizar.', error: true };
  if (checking) return { text: 'Verificando atualização…', error: false };
  if (word === 'unavailable') return { text: 'Não foi possível checar. Tente novamente.', error: true };
  if (word === 'up_to_date' && asked) return { text: 'Você está atualizado.', error: false };
  if (word === 'ready') return { text: 'Atualização pronta.', error: false };
  if (word === 'outdated') {
    return { text: `Nova versão ${status.version ?? ''} publicada. Não foi possível baixar; tente de novo.`, error: true };
  }
  return { text: '', error: false };
}

// fields: {status: UpdateStatus or null, asked, checking, installing, installError}
export function updateControlsModel(fields) {
  const { status, checking, installing, installError } = fields;
  const word = status?.status;
  const version = status?.version ?? null;
  const line = statusLine(fields);
  const blocking = word === 'ready' || word === 'outdated';
  return {
    install: {
      hidden: word !== 'ready',
      disabled: installing,
      busy: installing,
      text: installing ? 'ATUALIZANDO…' : 'ATUALIZAR',
      title: `${version ? `Instalar versão ${version}` : 'Atualizar aplicativo'} e finalizar o atendimento`,
    },
    check: {
      disabled: checking || installing,
      busy: checking,
      refreshing: checking,
    },
    status: { text: line.text, title: installError || line.text, error: line.error },
    banner: {
      hidden: !blocking,
      blocking,
      text:
        word === 'ready'
          ? `Versão ${version ?? 'nova'} pronta para instalar. Atualize para continuar usando o Vimbo.`
          : 'Há uma versão nova do Vimbo. Não foi possível baixar agora; verifique a internet.',
    },
  };
}

// fields: {state: "idle" | "loading" | "sent" | "error", reference, errorText}
export function reportControlsModel({ state, reference, errorText }) {
  const loading = state === 'loading';
  let text = '';
  if (state === 'sent') text = `Relatório: ${reference}`;
  if (state === 'error') text = 'Falha no envio. Tente novamente.';
  return {
    button: {
      disabled: loading,
      busy: loading,
      text: loading ? 'Enviando relatório…' : state === 'error' ? 'Tentar envio' : 'Enviar relatório',
    },
    status: { text, title: state === 'error' ? errorText : reference, error: state === 'error' },
  };
}

export function reportToastText(reference) {
  return `Relatório enviado. Referência: ${reference}`;
}
