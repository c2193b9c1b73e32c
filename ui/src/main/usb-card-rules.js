// The USB device card's rules, apart from the page: the display rows of both editions, the
// phone-name rule, the filter, each row's action and reason, the totals, the merge of the
// technician's list and the back-off of its background queries. The program decides every USB
// question; these rules only say how its replies are shown.

const PHONE_WORDS = ['phone', 'mobile', 'android', 'samsung', 'apple', 'iphone', 'ipad', 'motorola',
  'xiaomi', 'redmi', 'lg ', 'huawei', 'pixel', 'celular'];

export const FALLBACK_REASON = 'Detectado no Windows. Prepare o componente USB para compartilhar.';

// A name counts as a mobile device when it holds one of the words, in any case.
export function isPhoneName(name) {
  const lower = String(name ?? '').toLowerCase();
  return PHONE_WORDS.some((word) => lower.includes(word));
}

// The client's row of an ExportableDevice.
export function clientDisplayRow(device) {
  let mode = 'Local';
  if (device.attached) mode = 'Em uso remoto';
  else if (device.shared) mode = 'Compartilhado';
  return {
    id: device.instanceId,
    name: device.description,
    manufacturer: device.busId ? `USB ${device.busId}` : 'USB local',
    className: 'USB',
    vid: device.vid ?? null,
    pid: device.pid ?? null,
    mode,
  };
}

// The technician's row of a RemoteDevice.
export function remoteDisplayRow(device) {
  const vid = String(device.vid ?? '');
  const pid = String(device.pid ?? '');
  const name = String(device.name ?? '').trim();
  return {
    id: device.busId,
    name: name || `USB ${vid.toUpperCase()}:${pid.toUpperCase()} · ${device.busId}`,
    manufacturer: `VID ${vid} · PID ${pid}`,
    className: 'USB',
    vid: device.vid ?? null,
    pid: device.pid ?? null,
    mode: 'Disponível',
  };
}

// The client's fallback row of a UsbDevice of the plain Windows list.
export function fallbackDevice(device) {
  return {
    instanceId: device.id,
    busId: null,
    description: device.name,
    vid: device.vid ?? null,
    pid: device.pid ?? null,
    shared: false,
    attached: false,
    eligible: false,
    owned: false,
    blockedReason: FALLBACK_REASON,
  };
}

// The rows whose name, manufacturer, vid and pid hold the query (case ignored).
export function filterRows(rows, query) {
  const wanted = String(query ?? '').toLowerCase();
  return rows.filter((row) =>
    [row.name, row.manufacturer, row.vid ?? '', row.pid ?? ''].join(' ').toLowerCase().includes(wanted));
}

// The technician's new list: the reply, plus the previous devices missing from it that hold a
// verified attachment, ordered by bus id with numeric collation (1-9 before 1-10).
export function mergeRemoteDevices(reply, previous, usbStatus) {
  const verified = new Set((usbStatus?.attachments ?? [])
    .filter((attachment) => attachment?.verified === true)
    .map((attachment) => attachment.busId));
  const present = new Set(reply.map((device) => device.busId));
  const kept = previous.filter((device) => !present.has(device.busId) && verified.has(device.busId));
  const collator = new Intl.Collator(undefined, { numeric: true });
  return [...reply, ...kept].sort((a, b) => collator.compare(a.busId, b.busId));
}

// The next background query's delay after n failures in a row: 4 s, 8 s, 16 s, then 30 s.
export function backoffDelayMs(failures) {
  const n = Math.min(Math.max(failures, 0), 3);
  return Math.min(4000 * 2 ** n, 30000);
}

// The failure count after a background query.
export function nextFailures(failures, succeeded) {
  return succeeded ? 0 : Math.min(failures + 1, 3);
}

function busyLabel(busyCommand) {
  if (busyCommand === 'share_usb_device') return 'Compartilhando…';
  if (busyCommand === 'attach_usb_device') return 'Conectando…';
  return 'Desconectando…';
}

// Whether the running operation concerns this row.
function rowBusy({ busy, busyCommand, busyArgs }, id, attachment) {
  if (!busy) return false;
  if (busyCommand === 'share_usb_device' || busyCommand === 'unshare_usb_device') {
    return busyArgs?.instanceId === id;
  }
  if (busyCommand === 'attach_usb_device') return busyArgs?.busId === id;
  if (busyCommand === 'detach_usb_device') {
    return attachment?.port !== undefined && attachment?.port !== null && busyArgs?.port === attachment.port;
  }
  return false;
}

// A row's action, its reason (a reason disables the action) and the texts around it.
// input: {edition, row, client (ExportableDevice or null), attachment (or null), busy,
// busyCommand, busyArgs, awaitedShare (instance id or null), componentMissing, sessionReady}
export function rowModel(input) {
  const { edition, row, client, attachment } = input;
  const owned = edition === 'client' && client?.owned === true;
  const busyHere = rowBusy(input, row.id, attachment);
  let action;
  if (edition === 'client') {
    if (owned) action = 'Cancelar';
    else if (client?.shared) action = 'Compartilhado fora do Vimbo';
    else action = 'Compartilhar';
  } else if (attachment?.verified) {
    action = 'Cancelar';
  } else if (attachment) {
    action = 'Verificar conexão';
  } else {
    action = 'Conectar USB';
  }
  const release = owned || (attachment?.verified === true && attachment.port !== undefined && attachment.port !== null);
  const device = edition === 'client' ? client : input.remote;
  let reason = '';
  if (busyHere) reason = busyLabel(input.busyCommand);
  else if (input.awaitedShare && input.awaitedShare === row.id) reason = 'Confirmando compartilhamento…';
  else if (input.busy) reason = 'Outra operação está em andamento.';
  else if (release) reason = '';
  else if (device?.blockedReason) reason = device.blockedReason;
  else if (input.componentMissing) reason = 'O componente USB não está preparado. Execute o instalador do Vimbo.';
  else if (device && device.eligible === false) reason = 'Este dispositivo não está disponível para redirecionamento.';
  else if (edition === 'client' && client?.shared && !owned) {
    reason = 'Compartilhado fora do Vimbo. Encerre o compartilhamento original para continuar.';
  } else if (attachment && attachment.verified !== true) {
    reason = 'A conexão USB ainda não foi confirmada. Use Limpar USB.';
  } else if (!input.sessionReady) reason = 'A conexão ainda está sendo preparada.';
  const active = owned || attachment?.verified === true;
  let note = reason;
  if (!note) note = owned ? 'Compartilhado' : active ? 'Conectado' : row.manufacturer;
  const mobile = isPhoneName(row.name);
  let buttonClass = 'primary-button';
  if (release) buttonClass = 'danger-button';
  else if (reason || (edition === 'client' && client?.shared)) buttonClass = 'secondary-button';
  return {
    owned,
    busy: busyHere,
    action,
    busyLabel: busyLabel(input.busyCommand),
    release,
    reason,
    active,
    note,
    mobile,
    mode: mobile ? 'Dispositivo móvel' : active ? 'Dispositivo USB' : row.mode,
    buttonClass,
  };
}

// The footer's total: "N dispositivo(s)" and where they are.
export function totalText(count, { query, edition }) {
  const noun = count === 1 ? 'dispositivo' : 'dispositivos';
  if (query) return `${count} ${noun} no filtro`;
  if (edition === 'client') return `${count} ${noun} ${count === 1 ? 'local' : 'locais'}`;
  return `${count} ${noun} ${count === 1 ? 'remoto' : 'remotos'}`;
}

// The empty list's heading and line.
export function emptyListTexts({ query, edition, sessionReady, catalogError, desktop }) {
  let heading = 'Nenhum dispositivo identificado';
  if (query) heading = 'Nenhum dispositivo neste filtro';
  else if (edition === 'technician') heading = sessionReady ? 'Aguardando compartilhamento' : 'Aguardando o cliente';
  let line;
  if (catalogError) line = catalogError;
  else if (!desktop) line = 'Abra o aplicativo Windows para consultar.';
  else if (query) line = 'Tente outro nome ou VID/PID.';
  else if (edition === 'technician') {
    line = sessionReady
      ? 'Compartilhe um dispositivo no Cliente. A lista é atualizada automaticamente.'
      : 'Os USBs aparecem após preparar a conexão.';
  } else line = 'Conecte um aparelho e atualize a lista.';
  return { heading, line };
}
