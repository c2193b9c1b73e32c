// SavedAccessPanel: the main page's controller of saved access for both editions. The technician
// sees the saved machines with their presence, searches, connects, renames and removes them; the
// customer allows a lasting access during a remote attendance (an intent that becomes a grant
// once the controlled screen shows) and revokes grants. The list is read at most once every 8 s
// while the screen is visible, and again after every change before its dialog closes.
import { escapeHtml } from '../shared/escape-html.js';
import { focusedWithin, refocusWithin } from '../shared/held-focus.js';
import { usable } from './focus-landing.js';
import { icon } from './icons.js';
import { openConfirmDialog } from './saved-dialog.js';
import {
  GRANT_UNCONFIRMED, LIST_FAILED, LIST_PERIOD_MS, REMOTE_ONLY_NOTICE, checkMachineName, confirmedGrant,
  connectState, filterMachines, grantRow, intentAfterSync, intentReady, lastActivity, mayGrant,
  mayGrantNow, presencePill,
} from './saved-rules.js';
import { isActiveSession } from './session-rules.js';

const CODE = /^[0-9]{5}$/;

// An open row menu closes on a click anywhere else in its document (bound once per document).
const closingDocuments = new WeakSet();
function closeRowMenusOnClickElsewhere(doc) {
  if (closingDocuments.has(doc)) return;
  closingDocuments.add(doc);
  doc.addEventListener('click', (event) => {
    for (const menu of doc.querySelectorAll('.saved-row-menu[open]')) {
      if (!menu.contains(event.target)) menu.open = false;
    }
  });
}

// A menu item about to open a dialog closes its menu first and hands the focus to the menu's
// button, which the dialog gives the focus back to when it closes.
function closeRowMenu(item) {
  const menu = item.closest('.saved-row-menu');
  if (!menu) return;
  menu.open = false;
  menu.querySelector('summary')?.focus({ preventScroll: true });
}

// The bottom of what the page shows of the element: the window's, or a scrolling or clipping
// ancestor's when that ends higher (the main area ends where the footer starts).
function visibleBottom(element) {
  let bottom = element.ownerDocument.defaultView.innerHeight;
  for (let node = element.parentElement; node; node = node.parentElement) {
    if (getComputedStyle(node).overflowY !== 'visible') bottom = Math.min(bottom, node.getBoundingClientRect().bottom);
  }
  return bottom;
}

// A row menu opens below its button, or above it when the room below ends first.
function placeRowMenu(menu) {
  const panel = menu.querySelector('.saved-row-menu-panel');
  if (!panel) return;
  menu.classList.remove('opens-up');
  const below = panel.getBoundingClientRect();
  const room = visibleBottom(menu);
  if (below.bottom <= room) return;
  const summary = menu.querySelector('summary').getBoundingClientRect();
  if (summary.top - below.height - 6 >= menu.closest('#main, body').getBoundingClientRect().top) {
    menu.classList.add('opens-up');
  }
  panel.scrollIntoView({ block: 'nearest' });
}

// The nearest control that still shows after a change took the focused row away: the last of
// the first selector that matches one (the last row's is the row above the bottom one that left),
// else of the next.
function nearestControl(doc, selectors) {
  for (const selector of selectors) {
    const control = [...doc.querySelectorAll(selector)].reverse().find(usable);
    if (control) return control;
  }
  return null;
}

export class SavedAccessPanel {
  constructor({ doc = document, call, connect, layout = () => {}, now = () => Date.now() }) {
    this.doc = doc;
    this.call = call;
    this.connect = connect;
    this.layout = layout;
    this.now = now;
    this.context = { edition: 'technician', session: null, ready: false, busy: false, remote: null };
    this.query = '';
    this.revision = 0;
    // Changes ended so far: a list read that started before the last one may hold what it undid.
    this.changes = 0;
    this.dialog = null;
    this.clear();
  }

  // Lists, flags, render caches and the intent as they are before the first read.
  clear() {
    this.machines = [];
    this.grants = [];
    this.loading = false;
    // The running list read, settled when it ends, whatever its outcome.
    this.reading = null;
    this.loaded = false;
    this.pending = false;
    this.error = '';
    this.nextRefresh = 0;
    this.rendered = { host: null, markup: null, consentHost: null, consentMarkup: null };
    this.intent = null;
    this.notice = '';
  }

  // ---- Shared machinery --------------------------------------------------------------------

  sync(context) {
    this.context = { ...this.context, ...context };
    this.intent = intentAfterSync(this.intent, this.context.session);
    this.render();
    this.activate(false);
    const listHost = this.context.edition === 'client' || this.doc.getElementById('saved-machines');
    if (this.context.ready && this.doc.visibilityState !== 'hidden' && this.now() >= this.nextRefresh && listHost) {
      this.refresh(false);
    }
  }

  async refresh(forced) {
    if (this.loading || this.pending || !this.context.ready) return;
    if (!forced && this.now() < this.nextRefresh) return;
    this.loading = true;
    this.nextRefresh = this.now() + LIST_PERIOD_MS;
    const revision = this.revision;
    const changes = this.changes;
    let ended;
    this.reading = new Promise((resolve) => { ended = resolve; });
    this.render();
    const client = this.context.edition === 'client';
    // A reply to a read that a change overtook is dropped: the change reads the list again.
    const current = () => revision === this.revision && changes === this.changes;
    try {
      const reply = await this.call(client ? 'saved_grants_list' : 'saved_machines_list', {});
      if (!current()) return;
      if (!Array.isArray(reply)) throw new Error(LIST_FAILED);
      if (client) this.grants = reply;
      else this.machines = reply;
      this.loaded = true;
      this.error = '';
    } catch {
      if (current()) this.error = LIST_FAILED;
    } finally {
      if (revision === this.revision) {
        this.loading = false;
        this.reading = null;
        this.render();
        this.activate(false);
      }
      ended();
    }
  }

  // The list read again after a change, by a read that started after it: one that was already
  // running waits to end first (its answer is dropped). A reset meanwhile (the sign-in page, or
  // the next technician) ends it: the list it would read belongs to no one on screen.
  async readAfterChange(revision) {
    while (this.reading && revision === this.revision) await this.reading;
    if (revision !== this.revision) return;
    await this.refresh(true);
  }

  // A command that changes saved access, then the list read again; a failure reaches the caller.
  async change(command, args) {
    if (this.pending) return;
    this.pending = true;
    const revision = this.revision;
    this.render();
    let reply;
    try {
      reply = await this.call(command, args);
      if (revision !== this.revision) return;
      // Only a change the program confirmed can make a running read's answer stale.
      if (command === 'saved_access_grant' && !confirmedGrant(reply)) throw new Error(GRANT_UNCONFIRMED);
      this.changes += 1;
      if (command === 'saved_access_grant') {
        const at = this.grants.findIndex((grant) => grant.id === reply.id);
        if (at >= 0) this.grants[at] = reply;
        else this.grants.push(reply);
      } else if (command === 'saved_machine_rename' && reply && typeof reply.id === 'string') {
        this.machines = this.machines.map((machine) => (machine.id === reply.id ? reply : machine));
      } else if (command === 'saved_access_remove') {
        this.grants = this.grants.map((grant) =>
          grant.id === args.id ? { ...grant, revocationPending: true, message: 'Confirmando revogação…' } : grant);
        this.machines = this.machines.filter((machine) => machine.id !== args.id);
      }
      this.error = '';
      this.nextRefresh = 0;
    } finally {
      if (revision === this.revision) {
        this.pending = false;
        this.render();
      }
    }
    await this.readAfterChange(revision);
    return reply;
  }

  closeDialog() {
    this.dialog?.close();
    this.dialog = null;
  }

  reset() {
    this.revision += 1;
    this.clear();
    this.closeDialog();
  }

  setQuery(query) {
    this.query = query;
    this.render();
  }

  render() {
    if (this.context.edition === 'client') this.renderClient();
    else this.renderTechnician();
    this.layout();
  }

  // Replaces the host's content only when host or markup changed, the focused control keeping
  // the focus; true when it did.
  place(host, markup, key) {
    if (!host) return false;
    host.hidden = markup === '';
    if (this.rendered[key] === host && this.rendered[`${key}Markup`] === markup) return false;
    this.rendered[key] = host;
    this.rendered[`${key}Markup`] = markup;
    const focused = focusedWithin(host);
    host.innerHTML = markup;
    refocusWithin(host, focused);
    return true;
  }

  errorMarkup() {
    if (!this.error) return '';
    return `<div class="saved-access-error" role="alert"><span>${escapeHtml(this.error)}</span>` +
      '<button type="button" id="retry-saved-access" class="secondary-button">Tentar novamente</button></div>';
  }

  bindRetry() {
    this.doc.getElementById('retry-saved-access')?.addEventListener('click', () => this.refresh(true));
  }

  // ---- Technician ----------------------------------------------------------------------------

  machineRow({ machine, index }) {
    const name = machine.name || 'Computador do Cliente';
    const pill = presencePill(machine);
    const connect = connectState({
      machine, pending: this.pending, busy: this.context.busy, sessionActive: isActiveSession(this.context.session),
    });
    const disabled = this.pending ? ' disabled' : '';
    const label = escapeHtml(name);
    return '<article class="saved-machine-row">' +
      icon('monitor', 'saved-machine-icon') +
      `<div class="saved-machine-copy"><strong title="${label}">${label}</strong>` +
      `<span class="saved-machine-type">${icon('monitor')}Acesso remoto</span></div>` +
      `<span class="saved-online saved-status-pill ${pill.kind}"><span class="dot"></span>${pill.text}</span>` +
      `<span class="saved-last-seen">${escapeHtml(lastActivity(machine.lastSeen))}</span>` +
      '<div class="saved-machine-actions">' +
      `<button type="button" class="secondary-button" data-connect-machine="${index}" title="${escapeHtml(connect.title)}"${connect.enabled ? '' : ' disabled'}>Conectar</button>` +
      '<details class="saved-row-menu">' +
      `<summary data-menu-machine="${index}" aria-label="Opções de ${label}" title="Opções da conexão">···</summary>` +
      '<div class="saved-row-menu-panel">' +
      `<button type="button" data-rename-machine="${index}" aria-label="Renomear ${label}"${disabled}>${icon('settings')}Renomear</button>` +
      `<button type="button" class="danger" data-forget-machine="${index}" aria-label="Remover ${label}"${disabled}>${icon('close')}Remover</button>` +
      '</div></details></div></article>';
  }

  technicianMarkup() {
    const shown = filterMachines(this.machines, this.query);
    let body = shown.map((entry) => this.machineRow(entry)).join('');
    if (shown.length === 0) {
      let text = 'Nenhuma máquina autorizada ainda.';
      if (this.loading && !this.loaded) text = 'Consultando máquinas…';
      else if (this.query) text = 'Nenhuma conexão encontrada.';
      body = `<div class="saved-machines-empty">${icon('monitor')}<span>${text}</span></div>`;
    }
    return '<div class="saved-machines-head"><div><h3>Conexões salvas</h3><p>Acesso autorizado pelo Cliente.</p></div>' +
      `<span class="count-badge">${this.machines.length}</span></div>` + body + this.errorMarkup();
  }

  renderTechnician() {
    const host = this.doc.getElementById('saved-machines');
    const add = this.doc.getElementById('add-saved');
    if (add) add.disabled = this.context.busy || isActiveSession(this.context.session);
    if (!this.place(host, this.technicianMarkup(), 'host')) return;
    const at = (button, name) => this.machines[Number(button.dataset[name])];
    for (const button of host.querySelectorAll('[data-connect-machine]')) {
      button.addEventListener('click', () => {
        const machine = at(button, 'connectMachine');
        const state = machine && connectState({
          machine, pending: this.pending, busy: this.context.busy, sessionActive: isActiveSession(this.context.session),
        });
        if (state?.enabled) this.connect(machine.id);
      });
    }
    for (const button of host.querySelectorAll('[data-rename-machine]')) {
      button.addEventListener('click', () => {
        closeRowMenu(button);
        this.openRename(at(button, 'renameMachine'));
      });
    }
    for (const button of host.querySelectorAll('[data-forget-machine]')) {
      button.addEventListener('click', () => {
        closeRowMenu(button);
        this.openRemove(at(button, 'forgetMachine'));
      });
    }
    // The click that opens one menu closes any other as it reaches the document.
    closeRowMenusOnClickElsewhere(this.doc);
    for (const menu of host.querySelectorAll('.saved-row-menu')) {
      // The menu opens and takes its place in the click itself: the details' own toggle event
      // comes in a later task, after a frame may already have shown it below the visible area.
      menu.querySelector('summary').addEventListener('click', (event) => {
        event.preventDefault();
        menu.open = !menu.open;
        if (menu.open) placeRowMenu(menu);
      });
      menu.addEventListener('keydown', (event) => {
        if (event.key !== 'Escape' || !menu.open) return;
        menu.open = false;
        event.stopPropagation();
        menu.querySelector('summary').focus();
      });
    }
    this.bindRetry();
  }

  openRename(machine) {
    if (!machine) return;
    openConfirmDialog(this, {
      title: 'Renomear máquina',
      bodyMarkup: '<label for="saved-machine-name">Nome da máquina</label>' +
        `<input id="saved-machine-name" type="text" maxlength="64" autocomplete="off" value="${escapeHtml(machine.name)}">`,
      confirmLabel: 'Salvar nome',
      action: async () => {
        const checked = checkMachineName(this.doc.getElementById('saved-machine-name')?.value);
        if (!checked.ok) throw new Error(checked.error);
        await this.change('saved_machine_rename', { id: machine.id, name: checked.name });
      },
    });
  }

  openRemove(machine) {
    if (!machine) return;
    openConfirmDialog(this, {
      title: 'Remover máquina?',
      bodyMarkup: `<p>${escapeHtml(machine.name)} sairá das suas máquinas salvas. Um novo código será necessário para autorizar o acesso novamente.</p>`,
      confirmLabel: 'Remover máquina',
      danger: true,
      action: () => this.change('saved_access_remove', { id: machine.id }),
      successor: () => nearestControl(this.doc, ['#saved-machines [data-menu-machine]', '#add-saved', '#saved-search']),
    });
  }

  // ---- Client --------------------------------------------------------------------------------

  currentGrant() {
    if (!isActiveSession(this.context.session) || this.context.session.mode !== 'remote') return null;
    return this.grants.find((grant) => grant.currentSession === true && grant.revocationPending !== true) ?? null;
  }

  choiceMarkup() {
    const current = this.currentGrant();
    const checked = Boolean(current || this.intent);
    const disabled = this.pending || this.intent?.state === 'preparing' || (this.context.busy && !this.intent);
    let status = this.notice;
    if (this.intent?.state === 'preparing') status = 'Preparando acesso…';
    else if (this.intent?.state === 'error') status = this.intent.error;
    else if (this.intent) status = 'Aguardando conexão REMOTO.';
    const failed = this.intent?.state === 'error';
    return '<label class="saved-consent">' +
      `<input type="checkbox" id="allow-saved-access"${checked ? ' checked' : ''}${disabled ? ' disabled' : ''}>` +
      `${icon('shield')}<span>Permitir acesso a qualquer momento</span></label>` +
      (status
        ? `<div class="saved-intent-status${failed ? ' error' : ''}" role="status"><span>${escapeHtml(status)}</span>` +
          (failed ? '<button type="button" id="retry-saved-intent" class="secondary-button">Tentar novamente</button>' : '') +
          '</div>'
        : '');
  }

  grantsMarkup() {
    if (this.grants.length === 0) return '';
    const rows = this.grants.map((grant, index) => {
      const row = grantRow(grant);
      return '<div class="saved-grant-row">' + icon('shield') +
        `<div><strong>${escapeHtml(row.name)}</strong><span>${row.line}</span>` +
        (row.hint ? `<small class="saved-error">${escapeHtml(row.hint)}</small>` : '') + '</div>' +
        `<button type="button" class="mini-button danger" data-revoke-grant="${index}"${this.pending ? ' disabled' : ''}>${row.button}</button></div>`;
    });
    return `<section class="saved-grants card" aria-label="Acessos autorizados">${rows.join('')}</section>`;
  }

  renderClient() {
    const consentHost = this.doc.getElementById('initial-saved-consent');
    const initial = Boolean(consentHost) && !isActiveSession(this.context.session) && !this.context.busy;
    if (this.place(consentHost, initial ? this.choiceMarkup() : '', 'consentHost')) this.bindChoice(consentHost);
    let markup = '';
    if (!initial && (mayGrantNow(this.context) || this.intent || this.currentGrant())) markup += this.choiceMarkup();
    else if (!initial && this.notice) markup += `<div class="saved-intent-status" role="status">${escapeHtml(this.notice)}</div>`;
    markup += this.grantsMarkup() + this.errorMarkup();
    const host = this.doc.getElementById('client-saved-access');
    if (!this.place(host, markup, 'host')) return;
    this.bindChoice(host);
    for (const button of host.querySelectorAll('[data-revoke-grant]')) {
      button.addEventListener('click', () => this.openRevoke(this.grants[Number(button.dataset.revokeGrant)]));
    }
    this.bindRetry();
  }

  bindChoice(host) {
    const box = host?.querySelector('#allow-saved-access');
    box?.addEventListener('change', () => {
      box.checked = Boolean(this.currentGrant() || this.intent);
      const current = this.currentGrant();
      if (current) this.openRevoke(current);
      else if (this.intent) this.cancelIntent();
      else this.openGrant();
    });
    host?.querySelector('#retry-saved-intent')?.addEventListener('click', () => this.activate(true));
  }

  openGrant() {
    const session = this.context.session;
    const active = isActiveSession(session);
    if (active && (session.mode !== 'remote' || !mayGrant(this.context))) return;
    const bound = active ? session.sessionId : null;
    openConfirmDialog(this, {
      title: 'Permitir acesso a qualquer momento?',
      bodyMarkup: '<p>O computador do técnico deste atendimento poderá ver e controlar seu computador <strong>sem novo código</strong>.</p>' +
        '<p class="saved-consent-note">O Vimbo iniciará com o Windows após seu login e ficará em segundo plano.</p>' +
        '<p>A permissão só será ativada após iniciar o REMOTO. Requer computador ligado, internet e Windows logado. Revogue aqui ou pela bandeja.</p>',
      confirmLabel: 'Confirmar',
      action: async () => {
        const now = this.context.session;
        if (bound && (!now || now.sessionId !== bound || !mayGrant(this.context))) {
          throw new Error('O atendimento mudou. Conecte novamente para autorizar.');
        }
        if (!bound && isActiveSession(now)) throw new Error('O atendimento mudou. Confirme a permissão novamente.');
        this.intent = { code: null, sessionId: bound, submitted: Boolean(bound), attempted: false, state: 'waiting', error: '' };
        this.notice = '';
        this.render();
        setTimeout(() => this.activate(false), 0);
      },
    });
  }

  openRevoke(grant) {
    if (!grant) return;
    openConfirmDialog(this, {
      title: 'Revogar acesso?',
      bodyMarkup: `<p>${escapeHtml(grant.technicianName || 'Este técnico')} não poderá reconectar sem um novo código. Ao revogar a última autorização, o início automático será removido.</p>`,
      confirmLabel: 'Revogar acesso',
      danger: true,
      action: () => this.change('saved_access_remove', { id: grant.id }),
      successor: () => nearestControl(this.doc, ['[data-revoke-grant]', '#allow-saved-access']),
    });
  }

  beginJoin(code) {
    this.notice = '';
    if (!this.intent) return;
    if (!CODE.test(String(code ?? '')) || (this.intent.code && this.intent.code !== code)) {
      this.cancelIntent();
      return;
    }
    this.intent = { ...this.intent, code, submitted: true };
  }

  joined(reply, code) {
    const intent = this.intent;
    if (!intent || !intent.submitted || intent.code !== code) return;
    if (!reply || !reply.sessionId || !isActiveSession(reply)) this.cancelIntent();
    else if (reply.mode !== 'remote') this.cancelIntent(REMOTE_ONLY_NOTICE);
    else this.intent = { ...intent, sessionId: reply.sessionId };
  }

  cancelIntent(notice = '') {
    this.intent = null;
    this.notice = notice;
    this.render();
  }

  codeChanged(code) {
    if (this.intent?.code && this.intent.code !== code) this.cancelIntent();
  }

  async activate(forced) {
    const intent = this.intent;
    const ready = intentReady({
      intent, session: this.context.session, forced, pending: this.pending, loading: this.loading, context: this.context,
    });
    if (!ready) return;
    this.intent = { ...intent, attempted: true, state: 'preparing', error: '' };
    const attempt = this.intent;
    this.render();
    try {
      await this.change('saved_access_grant', { sessionId: intent.sessionId });
      if (this.intent === attempt) this.intent = null;
      this.notice = '';
    } catch (failure) {
      if (this.intent === attempt) {
        this.intent = { ...attempt, state: 'error', error: failure?.message ?? String(failure) };
      }
    } finally {
      this.render();
    }
  }

  // What the client window's size needs of the panel: grants, an error or an intent in error.
  needsRoom() {
    return this.grants.length > 0 || Boolean(this.error) || this.intent?.state === 'error';
  }
}
