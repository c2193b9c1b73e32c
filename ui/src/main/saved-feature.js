// Saved access as the shell sees it: the hooks of features.saved over one SavedAccessPanel, the
// technician's card of saved machines (search, refresh, "Adicionar") and the context each
// refresh pass hands to the panel.
import { escapeHtml } from '../shared/escape-html.js';
import { setView } from './dashboard.js';
import { icon } from './icons.js';
import { SavedAccessPanel } from './saved-panel.js';
import { isActiveSession } from './session-rules.js';

function technicianCard(query) {
  return '<section class="card dashboard-saved">' +
    '<div class="saved-tools">' +
    `<label class="search-field">${icon('search')}` +
    `<input id="saved-search" type="search" placeholder="Buscar conexões" aria-label="Buscar conexões salvas" value="${escapeHtml(query)}"></label>` +
    `<button type="button" id="refresh-saved" class="icon-mini" aria-label="Atualizar conexões salvas" title="Atualizar conexões salvas">${icon('refresh')}</button>` +
    `<button type="button" id="add-saved" class="secondary-button add-saved" title="Gere um código remoto e peça ao Cliente para permitir acesso a qualquer momento">${icon('plus')}<span>Adicionar</span></button>` +
    '</div>' +
    '<div id="saved-machines" class="saved-machines" hidden></div>' +
    '</section>';
}

export function savedFeature() {
  let panel = null;
  const ensure = (page) => {
    panel ??= new SavedAccessPanel({
      doc: page.doc,
      call: (command, args) => page.call(command, args),
      connect: (id) => page.run('saved_machine_connect', { id }),
      layout: () => page.features.client.layout?.(page),
    });
    return panel;
  };
  const contextOf = (page) => {
    const { state } = page;
    return {
      edition: state.edition,
      session: state.session,
      ready: state.opened && state.desktop && !state.unloading,
      busy: state.busy,
      remote: page.remoteView?.state ?? null,
    };
  };
  return {
    reset: () => panel?.reset(),
    sync: (page) => ensure(page).sync(contextOf(page)),
    beginJoin: (code) => panel?.beginJoin(code),
    joined: (reply, code) => panel?.joined(reply, code),
    cancelIntent: (notice) => panel?.cancelIntent(notice),
    // The code field changed: an intent made for another code is dropped.
    codeChanged: (code) => panel?.codeChanged(code),
    // What the client window's size needs of saved access: grants, an error, an intent in error.
    windowNeeds: () => panel?.needsRoom() ?? false,
    markup: (edition) => (edition === 'technician' ? technicianCard(panel?.query ?? '') : ''),
    bind: (page) => {
      const saved = ensure(page);
      // A rebuilt screen gets the list again without waiting for the cache.
      saved.rendered = { host: null, markup: null, consentHost: null, consentMarkup: null };
      const doc = page.doc;
      doc.getElementById('saved-search')?.addEventListener('input', (event) => saved.setQuery(event.target.value));
      doc.getElementById('refresh-saved')?.addEventListener('click', () => saved.refresh(true));
      doc.getElementById('add-saved')?.addEventListener('click', () => {
        if (page.state.busy || isActiveSession(page.state.session)) return;
        setView(page, 'remote');
        page.run('create_remote_network', {});
      });
    },
    // For tests and the client screen.
    panel: () => panel,
  };
}
