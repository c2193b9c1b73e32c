// The USB device card of both editions: the customer's local devices to share, the technician's
// shared devices to attach. It keeps its lists current with refreshes that never overlap, backs
// off when the technician's catalogue query fails, waits for the program to confirm a share and
// offers "Limpar USB" when the program reports leftovers. Every program value goes in as text.
import { failureText } from '../remote-view.js';
import { escapeHtml } from '../shared/escape-html.js';
import { focusedWithin, refocusWithin, setDisabled } from '../shared/held-focus.js';
import { bindDialogKeys, dialogShown, rememberOpener } from './dialog-keys.js';
import { setFeedback } from './feedback.js';
import { icon } from './icons.js';
import { checkedUsbStatus } from './page-state.js';
import { isActiveSession } from './session-rules.js';
import {
  backoffDelayMs, clientDisplayRow, emptyListTexts, fallbackDevice, filterRows, mergeRemoteDevices,
  nextFailures, remoteDisplayRow, rowModel, totalText,
} from './usb-card-rules.js';

const PREVIEW_FAILURE = 'Prévia da interface. Abra o aplicativo Windows para consultar os USBs.';
const SHARE_CONFIRM_MS = 15000;

function sessionReady(session) {
  return session?.status === 'approved' && session?.networkReady === true;
}

function shownSession(session) {
  return isActiveSession(session) && session.mode !== 'remote';
}

function twoDigitTime(date) {
  return `${String(date.getHours()).padStart(2, '0')}:${String(date.getMinutes()).padStart(2, '0')}`;
}

function asList(reply) {
  return Array.isArray(reply) ? reply.filter((item) => item && typeof item === 'object') : [];
}

export function createUsbCard(page) {
  const { state } = page;
  const card = {
    clientDevices: [],
    remoteDevices: [],
    components: null,
    query: '',
    catalogError: '',
    lastUpdate: '',
    inFlight: null,
    background: false,
    failures: 0,
    nextTickMs: 0,
    awaited: null,
    listContainer: null,
    listMarkup: '',
  };

  const componentMissing = () => {
    if (!card.components) return false;
    return state.edition === 'client' ? card.components.serverAvailable !== true : card.components.clientAvailable !== true;
  };

  function displayRows() {
    return state.edition === 'client' ? card.clientDevices.map(clientDisplayRow) : card.remoteDevices.map(remoteDisplayRow);
  }

  function models(rows) {
    const attachments = state.usbStatus?.attachments ?? [];
    return rows.map((row) => {
      const client = state.edition === 'client' ? card.clientDevices.find((d) => d.instanceId === row.id) ?? null : null;
      const remote = state.edition === 'technician' ? card.remoteDevices.find((d) => d.busId === row.id) ?? null : null;
      const attachment = state.edition === 'technician' ? attachments.find((a) => a?.busId === row.id) ?? null : null;
      const model = rowModel({
        edition: state.edition, row, client, remote, attachment,
        busy: state.busy, busyCommand: state.busyCommand, busyArgs: state.busyArgs,
        awaitedShare: card.awaited?.instanceId ?? null,
        componentMissing: componentMissing(), sessionReady: sessionReady(state.session),
      });
      return { row, model, attachment };
    });
  }

  function rowMarkup({ row, model }, i) {
    const id = escapeHtml(row.id);
    const badge = model.active ? `<span class="device-badge">${icon('check')}</span>` : '';
    const noteClass = model.reason ? ' blocked' : model.active ? ' shared-note' : '';
    const noteIcon = model.active && !model.reason ? icon('check') : '';
    const busyAttr = model.busy ? ' aria-busy="true"' : '';
    const label = model.busy ? model.busyLabel : model.action;
    const alert = model.release && !model.busy ? icon('alert') : '';
    return (
      `<div class="device-row${model.active ? ' is-shared' : ''}"${busyAttr}>` +
      `<button type="button" class="device-info" data-device-id="${id}">` +
      `<span class="device-symbol">${icon(model.mobile ? 'phone' : 'usb')}${badge}</span>` +
      `<span class="device-text"><strong class="device-name" title="${escapeHtml(row.name)}">${escapeHtml(row.name)}</strong>` +
      `<span class="device-chips"><span id="usb-reason-${i}" class="device-note${noteClass}">${noteIcon}${escapeHtml(model.note)}</span>` +
      `<span class="device-mode">${escapeHtml(model.mode)}</span><span class="device-kind">USB</span></span></span></button>` +
      `<button type="button" class="${model.buttonClass} device-action" data-usb-id="${id}" aria-describedby="usb-reason-${i}"` +
      `${model.reason ? ' disabled' : ''}${busyAttr} title="${escapeHtml(model.reason || model.action)}">${alert}<span>${escapeHtml(label)}</span></button>` +
      '</div>'
    );
  }

  function emptyMarkup() {
    const { heading, line } = emptyListTexts({
      query: card.query, edition: state.edition, sessionReady: sessionReady(state.session),
      catalogError: card.catalogError, desktop: state.desktop,
    });
    return `<div class="empty-devices">${icon('usb')}<strong>${escapeHtml(heading)}</strong><p>${escapeHtml(line)}</p></div>`;
  }

  function alertMarkup() {
    const status = state.usbStatus?.status;
    let text = '';
    let button = '';
    if (status === 'cleanup_required' || status === 'error') {
      text = state.usbStatus.message || 'A conexão USB precisa ser removida.';
      button = '<button type="button" id="cleanup-usb" class="secondary-button">Limpar USB</button>';
    } else if (state.desktop && componentMissing()) {
      text = 'O componente USB precisa ser instalado. Execute o instalador do Vimbo.';
    } else if (card.catalogError) {
      text = card.catalogError;
      button = '<button type="button" id="retry-catalog" class="secondary-button">Atualizar lista</button>';
    }
    if (!text) return '';
    return `<div class="usb-alert" role="alert">${icon('info')}<p>${escapeHtml(text)}</p>${button}</div>`;
  }

  // Replaces the list only when its markup changed, keeping scroll and the focused button.
  function renderList() {
    const { doc } = page;
    const list = doc.getElementById('device-list');
    if (!list) return;
    const all = displayRows();
    const kept = models(filterRows(all, card.query));
    const markup = kept.length ? kept.map(rowMarkup).join('') : emptyMarkup();
    if (list !== card.listContainer || markup !== card.listMarkup) {
      const focused = focusedWithin(list);
      const scroll = list.scrollTop;
      list.innerHTML = markup;
      list.scrollTop = scroll;
      card.listContainer = list;
      card.listMarkup = markup;
      // The same device's button keeps the focus, also while its action runs.
      refocusWithin(list, focused);
      list.querySelectorAll('.device-info').forEach((button) =>
        button.addEventListener('click', () => {
          const row = displayRows().find((r) => r.id === button.dataset.deviceId);
          if (row) openDetails(row);
        }));
      list.querySelectorAll('.device-action').forEach((button) =>
        button.addEventListener('click', () => rowAction(button.dataset.usbId)));
    }
    const set = (id, text) => {
      const el = doc.getElementById(id);
      if (el && el.textContent !== text) el.textContent = text;
    };
    set('device-count', String(all.length));
    set('device-total', totalText(kept.length, { query: card.query, edition: state.edition }));
    set('enumeration-time', card.background ? 'Atualizando…' : card.lastUpdate ? `Atualizado ${card.lastUpdate}` : '');
    doc.getElementById('enumeration-time')?.classList.toggle('syncing', card.background);
    const host = doc.getElementById('usb-feedback');
    const alert = alertMarkup();
    if (host && host.dataset.markup !== alert) {
      host.dataset.markup = alert;
      host.innerHTML = alert;
      host.querySelector('#cleanup-usb')?.addEventListener('click', () => page.run('cleanup_usb', {}));
      host.querySelector('#retry-catalog')?.addEventListener('click', () => {
        card.nextTickMs = 0;
        refresh({ userStarted: true });
      });
    }
  }

  // The row as it is now, not as it was drawn: a port or a share may have changed since without
  // changing the row's markup.
  function rowAction(id) {
    const entry = models(displayRows().filter((row) => row.id === id))[0];
    if (!entry) return;
    if (state.edition === 'client') {
      page.run(entry.model.owned ? 'unshare_usb_device' : 'share_usb_device', { instanceId: id });
    } else if (entry.attachment && entry.attachment.port !== undefined && entry.attachment.port !== null) {
      page.run('detach_usb_device', { port: entry.attachment.port });
    } else {
      page.run('attach_usb_device', { busId: id });
    }
  }

  // The details dialog of a row; closing it gives the focus back to the row's info button.
  function openDetails(row) {
    const { doc } = page;
    const host = doc.getElementById('modal-root');
    if (!host || dialogShown(doc)) return;
    const opener = rememberOpener(doc);
    const value = (v) => escapeHtml(v === null || v === undefined || v === '' ? 'Não informado' : v);
    const vidPid = `${row.vid || '—'} / ${row.pid || '—'}`;
    const item = (term, v) => `<dt>${term}</dt><dd>${value(v)}</dd>`;
    host.innerHTML =
      '<div class="modal-backdrop"><div class="modal usb-details" role="dialog" aria-modal="true" aria-labelledby="modal-title">' +
      `<button type="button" class="icon-mini modal-close" aria-label="Fechar detalhes">${icon('close')}</button>` +
      `${icon('phone', 'modal-device-icon')}<h2 id="modal-title">${escapeHtml(row.name)}</h2><dl>` +
      item('Fabricante', row.manufacturer) + item('Classe', row.className) + item('Modo', row.mode) +
      item('VID / PID', vidPid) + item('Identificador', row.id) +
      `</dl><p class="modal-note">${icon('info')}O suporte a cada aparelho deve ser validado em bancada.</p></div></div>`;
    const dialog = host.querySelector('.modal');
    const close = () => {
      unbindKeys();
      if (host.contains(dialog)) host.replaceChildren();
      opener.restore();
    };
    const unbindKeys = bindDialogKeys(doc, dialog, { onEscape: close });
    const backdrop = host.querySelector('.modal-backdrop');
    backdrop.addEventListener('click', (event) => {
      if (event.target === backdrop) close();
    });
    const closeButton = host.querySelector('.modal-close');
    closeButton.addEventListener('click', close);
    closeButton.focus();
  }

  async function fallbackRows() {
    return asList(await page.call('list_usb_devices', {})).map(fallbackDevice);
  }

  async function refresh({ userStarted = false, background = false, whileBusy = false } = {}) {
    if (state.session?.mode === 'remote') return false;
    if (state.edition === 'client' && !isActiveSession(state.session)) return false;
    if (card.inFlight || state.unloading || (state.busy && !whileBusy)) return false;
    let settle;
    card.inFlight = new Promise((resolve) => { settle = resolve; });
    card.background = background;
    const generation = state.generation;
    const sessionId = state.session?.sessionId ?? null;
    const current = () => !state.unloading && state.generation === generation && (state.session?.sessionId ?? null) === sessionId;
    const button = page.doc.getElementById('refresh-devices');
    if (!background && button) {
      setDisabled(button, true);
      button.classList.add('refreshing');
    } else if (background) renderList();
    const feedbackAllowed = () => !background && (userStarted || !state.feedback);
    let ok = false;
    try {
      if (!state.desktop) throw new Error(PREVIEW_FAILURE);
      if (!(background && card.components)) card.components = (await page.call('usbip_environment', {})) ?? null;
      let warning = '';
      let clientRows = null;
      if (state.edition === 'client') {
        if (card.components?.serverAvailable === false) {
          clientRows = await fallbackRows();
          warning = 'O componente USB não está preparado. Exibindo os dispositivos detectados pelo Windows.';
        } else {
          try {
            clientRows = asList(await page.call('list_exportable_devices', {}));
          } catch (failure) {
            warning = `Não foi possível consultar o catálogo USB: ${failureText(failure)}`;
            clientRows = await fallbackRows();
          }
        }
      } else if (sessionReady(state.session)) {
        const reply = asList(await page.call('list_remote_usb_devices', {}));
        if (!current()) return false;
        card.remoteDevices = mergeRemoteDevices(reply, card.remoteDevices, state.usbStatus);
      } else {
        card.remoteDevices = [];
      }
      if (!current()) return false;
      if (clientRows) card.clientDevices = clientRows;
      card.catalogError = warning;
      card.lastUpdate = twoDigitTime(new Date());
      if (warning && feedbackAllowed()) setFeedback(page, 'error', warning, null, 'usb_refresh');
      ok = !warning;
      return ok;
    } catch (failure) {
      if (!current()) return false;
      const text = state.desktop ? failureText(failure) : PREVIEW_FAILURE;
      card.catalogError = state.desktop ? text : '';
      if (state.desktop && state.edition === 'client') {
        try {
          card.clientDevices = await fallbackRows();
        } catch (second) {
          card.catalogError += ` Leitura do Windows: ${failureText(second)}`;
        }
        if (feedbackAllowed()) setFeedback(page, 'error', card.catalogError, null, 'usb_refresh');
      } else if (userStarted) {
        setFeedback(page, 'error', text, null, 'usb_refresh');
      }
      return false;
    } finally {
      const stayed = current();
      card.inFlight = null;
      card.background = false;
      settle();
      if (!background && button) {
        setDisabled(button, false);
        button.classList.remove('refreshing');
      }
      if (!state.unloading) renderList();
      if (!stayed && state.opened && !state.unloading && !state.busy) queueMicrotask(() => refresh({}));
    }
  }

  function endAwait() {
    card.awaited = null;
  }

  function markOwned(instanceId) {
    card.clientDevices = card.clientDevices.map((d) => (d.instanceId === instanceId ? { ...d, shared: true, owned: true } : d));
  }

  const hasShare = (status, id) => (status?.shares ?? []).some((s) => s?.instanceId === id);

  return {
    present: true,
    refreshInFlight: () => card.inFlight,
    refresh,
    componentsAvailable: (edition) =>
      card.components ? (edition === 'client' ? card.components.serverAvailable : card.components.clientAvailable) === true : null,
    async tick() {
      const id = state.session?.sessionId;
      if (state.unloading || !state.opened || !state.desktop || state.edition !== 'technician') return;
      if (state.view !== 'usb' || page.doc.visibilityState !== 'visible' || state.busy || state.usbWait || card.inFlight) return;
      if (Date.now() < card.nextTickMs || !sessionReady(state.session) || state.endedSessions.has(id)) return;
      const generation = state.generation;
      const ok = await refresh({ background: true });
      if (state.unloading || state.generation !== generation) return;
      card.failures = nextFailures(card.failures, ok);
      card.nextTickMs = Date.now() + backoffDelayMs(card.failures);
    },
    visible() {
      card.nextTickMs = 0;
      this.tick();
    },
    shareAwaited: () => card.awaited !== null,
    dropShareAwaited: endAwait,
    checkShareAwaited(status) {
      const awaited = card.awaited;
      if (!awaited) return;
      if (hasShare(status, awaited.instanceId)) {
        markOwned(awaited.instanceId);
        endAwait();
        setFeedback(page, 'success', 'USB compartilhado.', null, 'share_usb_device');
      } else if (Date.now() - awaited.startMs > SHARE_CONFIRM_MS) {
        endAwait();
        setFeedback(page, 'error', 'O compartilhamento ainda não foi confirmado.',
          { command: 'share_usb_device', args: { instanceId: awaited.instanceId } }, 'share_usb_device');
      }
    },
    sessionChanged() {
      card.failures = 0;
      card.nextTickMs = 0;
      endAwait();
    },
    sessionReady(delayMs) {
      card.nextTickMs = Date.now() + delayMs;
    },
    clearRemoteDevices() {
      card.remoteDevices = [];
    },
    markup(edition) {
      const title = edition === 'client' ? 'Seus dispositivos USB' : 'Dispositivos do cliente';
      return (
        '<section id="usb-card" class="card usb-card"><div class="usb-card-header">' +
        `<h2 class="usb-card-title">${icon('usb')}<span>${title}</span><span id="device-count" class="count-badge">0</span></h2>` +
        '<div class="usb-toolbar"><input id="device-search" type="search" placeholder="Buscar USB" aria-label="Buscar dispositivos USB">' +
        `<button type="button" id="refresh-devices" class="icon-button" aria-label="Atualizar dispositivos" title="Atualizar dispositivos">${icon('refresh')}</button></div></div>` +
        '<div id="usb-feedback"></div><div id="device-list" class="device-list"></div>' +
        '<div class="usb-card-footer"><span id="device-total"></span><span id="enumeration-time"></span></div></section>'
      );
    },
    bind() {
      const search = page.doc.getElementById('device-search');
      if (search) {
        search.value = card.query;
        search.addEventListener('input', () => {
          card.query = search.value;
          renderList();
        });
      }
      page.doc.getElementById('refresh-devices')?.addEventListener('click', () => refresh({ userStarted: true }));
      card.listContainer = null;
    },
    render() {
      const element = page.doc.getElementById('usb-card');
      if (!element) return;
      element.hidden = !shownSession(state.session);
      renderList();
    },
    async handleReply(_page, command, args, reply) {
      const status = checkedUsbStatus(reply);
      if (status) {
        state.usbStatus = status;
        const failed = status.status === 'error' || status.status === 'cleanup_required';
        if (command === 'share_usb_device' && !failed) {
          if (hasShare(status, args.instanceId)) {
            markOwned(args.instanceId);
            setFeedback(page, 'success', status.message || 'USB compartilhado.');
          } else {
            card.awaited = { instanceId: args.instanceId, startMs: Date.now() };
            setFeedback(page, 'loading', 'Confirmando compartilhamento…');
          }
        } else {
          const retry = status.status === 'error' ? { command, args } : null;
          setFeedback(page, failed ? 'error' : 'success', status.message || 'Estado USB atualizado.', retry);
        }
      }
      await refresh({ whileBusy: true });
    },
  };
}
