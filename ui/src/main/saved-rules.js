// The rules of saved access as pure functions of plain records: the technician's machine rows
// (presence, "Conectar"), the last activity line, the search, the rename limits, the customer's
// grant rows, when a grant may be given, the consent intent's rules and the client window's size.
import { isActiveSession } from './session-rules.js';

export const LIST_PERIOD_MS = 8000;
export const LIST_FAILED = 'Não foi possível consultar os acessos salvos.';
export const NAME_LIMIT_TEXT = 'Digite um nome de 1 a 64 caracteres.';
export const GRANT_UNCONFIRMED = 'O aplicativo não confirmou a autorização e o início automático.';
export const REMOTE_ONLY_NOTICE = 'Acesso contínuo disponível apenas no REMOTO.';

// The presence pill of a machine: its class and text.
export function presencePill(machine) {
  if (machine.online && machine.busy) return { kind: 'busy', text: 'Em atendimento' };
  if (machine.online) return { kind: 'online', text: 'Online' };
  return { kind: 'offline', text: 'Offline' };
}

// Whether "Conectar" is enabled for a machine, and its tooltip.
export function connectState({ machine, pending, busy, sessionActive }) {
  const enabled = Boolean(machine.online) && !machine.busy && !pending && !busy && !sessionActive;
  let title = 'Aguardando o computador ficar online';
  if (sessionActive) title = 'Encerre o atendimento atual para conectar.';
  else if (machine.busy) title = 'Este computador está em atendimento';
  else if (machine.online) title = 'Conectar sem código';
  return { enabled, title };
}

const two = (value) => String(value).padStart(2, '0');

// "Última atividade: dd/mm · hh:mm" in Brazilian local time, or "Sem atividade registrada".
export function lastActivity(lastSeen, timeZone) {
  if (typeof lastSeen !== 'number' || !Number.isFinite(lastSeen) || lastSeen <= 0) {
    return 'Sem atividade registrada';
  }
  const date = new Date(lastSeen * 1000);
  if (Number.isNaN(date.getTime())) return 'Sem atividade registrada';
  const parts = {};
  const format = new Intl.DateTimeFormat('pt-BR', {
    day: '2-digit', month: '2-digit', hour: '2-digit', minute: '2-digit', hour12: false, timeZone,
  });
  for (const part of format.formatToParts(date)) parts[part.type] = part.value;
  return `Última atividade: ${two(parts.day)}/${two(parts.month)} · ${two(parts.hour)}:${two(parts.minute)}`;
}

// The machines whose name holds the query, letter case aside, in list order, with their index in
// the whole list.
export function filterMachines(machines, query) {
  const wanted = String(query ?? '').toLocaleLowerCase('pt-BR');
  return machines
    .map((machine, index) => ({ machine, index }))
    .filter(({ machine }) => String(machine.name ?? '').toLocaleLowerCase('pt-BR').includes(wanted));
}

// The trimmed new name, or the sentence: 1 to 64 characters (code points).
export function checkMachineName(value) {
  const name = String(value ?? '').trim();
  const length = [...name].length;
  if (length < 1 || length > 64) return { ok: false, error: NAME_LIMIT_TEXT };
  return { ok: true, name };
}

// One grant row of the customer: its status line, its small hint and its button.
export function grantRow(grant) {
  const pending = grant.revocationPending === true;
  const unready = !pending && grant.backgroundReady === false;
  let line = 'Acesso sem código autorizado';
  if (pending) line = 'Revogação pendente';
  else if (unready) line = 'Início automático indisponível';
  let hint = null;
  if (pending || unready) {
    hint = grant.message || (pending
      ? 'Conecte à internet para concluir a revogação.'
      : 'Revogue este acesso ou conecte novamente para preparar o início automático.');
  }
  return {
    name: grant.technicianName || 'Técnico autorizado',
    line,
    hint,
    button: pending ? 'Tentar revogar' : 'Revogar',
  };
}

// The remote host shows the controlled screen of this session with at least one frame sent.
export function mayGrant({ edition, session, remote }) {
  return edition === 'client' && Boolean(session) && Boolean(remote) &&
    remote.state === 'connected' && remote.sessionId === session.sessionId &&
    remote.controlEnabled === true && Number(remote.frames) > 0;
}

export function mayGrantNow(context) {
  const { session } = context;
  return Boolean(session) && session.mode === 'remote' && session.status === 'approved' &&
    session.networkReady === true && mayGrant(context);
}

// The intent left after a sync: null when its session is gone, changed or over, or when an
// intent neither submitted nor bound meets an active session.
export function intentAfterSync(intent, session) {
  if (!intent) return null;
  const active = isActiveSession(session);
  if (intent.sessionId) {
    if (!session || session.sessionId !== intent.sessionId || !active) return null;
    return intent;
  }
  if (!intent.submitted && active) return null;
  return intent;
}

// Whether the intent's grant may be requested now.
export function intentReady({ intent, session, forced, pending, loading, context }) {
  return Boolean(intent) && intent.state !== 'preparing' && (forced || !intent.attempted) &&
    Boolean(intent.sessionId) && Boolean(session) && intent.sessionId === session.sessionId &&
    session.mode === 'remote' && session.status === 'approved' && session.networkReady === true &&
    mayGrant(context) && !pending && !loading;
}

// A grant reply the page accepts: an object with an id and backgroundReady exactly true.
export function confirmedGrant(reply) {
  return reply !== null && typeof reply === 'object' && !Array.isArray(reply) &&
    typeof reply.id === 'string' && reply.backgroundReady === true;
}
