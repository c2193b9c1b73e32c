// Where the viewer's transfers plug into the page: the copy and paste buttons, the transfer strip,
// the drop overlay, the drop events and the clipboard keys, around one TransferPanel.
//
// createTransfers({ invoke, listen, withReleasedInput, render, setMessage, isUnloading, view, win })
// (view: the page's RemoteView, for sharingAvailable and dropPoint) returns:
//   addControls({ toolbar, privacyButton, viewer })  adds the group, the strip and the overlay;
//   start(action)        a clipboard key of the viewer: "copy", "cut" or "paste";
//   sync(sessionId)      every context poll: the approved remote session's id, or null;
//   render()             part of every page render;
//   subscribe()          at page start: the drop events;
//   unsubscribe()        at unload: drops those subscriptions;
//   dispose()            at unload, after unsubscribe.
import { setText } from '../shared/dom-text.js';
import { setDisabled } from '../shared/held-focus.js';
import { TransferPanel } from './transfer-panel.js';
import { DRAG_TYPES, DROP_FAILED, cssPosition, dragOutcome, transferView } from './transfer-rules.js';

// The host's own drag events of this window, and the program's native drop and its failure.
export const FILE_DRAG_EVENT = 'host:file-drag';
export const FILE_DROP_EVENT = 'kivo-file-drop';
export const FILE_DROP_ERROR_EVENT = 'kivo-file-drop-error';

const TOOLS_MARKUP =
  '<button id="remote-copy" type="button" aria-label="Copiar do Cliente" title="Copiar do Cliente (Ctrl+C)">' +
  '<svg class="control-icon" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.7" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false">' +
  '<rect x="8" y="8" width="12" height="12" rx="2"/><path d="M16 8V6a2 2 0 0 0-2-2H6a2 2 0 0 0-2 2v8a2 2 0 0 0 2 2h2"/></svg>' +
  '<span>Copiar</span></button>' +
  '<button id="remote-paste" type="button" aria-label="Colar no Cliente" title="Colar no Cliente (Ctrl+V), inclusive arquivos">' +
  '<svg class="control-icon" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.7" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false">' +
  '<rect x="5" y="4" width="14" height="17" rx="2"/><path d="M9 4V3h6v1"/><path d="M9 11h6"/><path d="M9 15h4"/></svg>' +
  '<span>Colar</span></button>';

const STRIP_MARKUP =
  '<span id="remote-sharing-label" role="status" aria-live="polite"></span>' +
  '<progress id="remote-sharing-progress" max="100" aria-label="Progresso da transferência"></progress>' +
  '<span id="remote-sharing-size" class="control-sharing-size"></span>' +
  '<button id="remote-sharing-cancel" type="button">Cancelar</button>';

function element(doc, tag, { id, className, markup = '', hidden = false }) {
  const node = doc.createElement(tag);
  if (id) node.id = id;
  if (className) node.className = className;
  node.innerHTML = markup;
  node.hidden = hidden;
  return node;
}

export function createTransfers({ invoke, listen, withReleasedInput, render, setMessage, isUnloading, view, win }) {
  const panel = new TransferPanel({ invoke, withReleasedInput, render: () => renderControls() });
  let controls = null;
  let overlayShown = false;
  let subscriptions = [];
  let unsubscribed = false;

  function renderControls() {
    if (controls === null) return;
    const shown = transferView(panel, view.sharingAvailable());
    setDisabled(controls.copy, shown.toolsDisabled);
    setDisabled(controls.paste, shown.toolsDisabled);

    const { strip } = shown;
    controls.strip.hidden = strip.hidden;
    controls.strip.dataset.state = strip.state;
    controls.strip.setAttribute('aria-busy', String(strip.busy));
    setText(controls.label, strip.label);
    controls.progress.hidden = strip.progress.hidden;
    if (strip.progress.value === null) controls.progress.removeAttribute('value');
    else controls.progress.value = strip.progress.value;
    setText(controls.size, strip.size);

    controls.cancel.hidden = shown.cancel.hidden;
    setDisabled(controls.cancel, shown.cancel.disabled);
    setText(controls.cancel, shown.cancel.text);

    if (shown.overlayForcedHidden) overlayShown = false;
    controls.overlay.hidden = !overlayShown;
  }

  function addControls({ toolbar, privacyButton, viewer }) {
    const doc = toolbar.ownerDocument;
    const tools = element(doc, 'div', { className: 'control-sharing-tools', markup: TOOLS_MARKUP });
    toolbar.insertBefore(tools, privacyButton);
    const strip = element(doc, 'div', { id: 'remote-sharing', className: 'control-sharing', markup: STRIP_MARKUP, hidden: true });
    viewer.after(strip);
    const overlay = element(doc, 'div', { id: 'remote-drop-overlay', className: 'control-drop-overlay', hidden: true });
    overlay.textContent = 'Solte para enviar';
    viewer.append(overlay);
    const byId = (id) => doc.getElementById(id);
    controls = {
      copy: byId('remote-copy'),
      paste: byId('remote-paste'),
      strip,
      label: byId('remote-sharing-label'),
      progress: byId('remote-sharing-progress'),
      size: byId('remote-sharing-size'),
      cancel: byId('remote-sharing-cancel'),
      overlay,
    };
    controls.copy.addEventListener('click', () => panel.start('copy'));
    controls.paste.addEventListener('click', () => panel.start('paste'));
    controls.cancel.addEventListener('click', () => panel.cancel());
    renderControls();
  }

  // A drag of files over the window: the overlay follows it, and a drop on the shown image starts
  // sending the files the program took for that point.
  function drag(type, position) {
    if (isUnloading() || controls === null) return;
    const css = cssPosition(position, win.devicePixelRatio);
    const point = css === null ? null : view.dropPoint(css.x, css.y);
    const outcome = dragOutcome(type, point, panel.busy);
    overlayShown = outcome.overlayShown;
    controls.overlay.hidden = !overlayShown;
    if (outcome.startFiles) panel.start('files', point);
  }

  function dropFailed() {
    if (isUnloading()) return;
    setMessage(DROP_FAILED);
    overlayShown = false;
    render();
  }

  const handlers = {
    [FILE_DRAG_EVENT]: ({ payload }) => {
      if (DRAG_TYPES.includes(payload?.type)) drag(payload.type, payload.position ?? null);
    },
    [FILE_DROP_EVENT]: ({ payload }) => drag('drop', payload?.position ?? null),
    [FILE_DROP_ERROR_EVENT]: () => dropFailed(),
  };

  // One subscription per event; a failed one is ignored, one completed after unloading began
  // is ended at once.
  function subscribe() {
    for (const [name, handler] of Object.entries(handlers)) {
      Promise.resolve()
        .then(() => listen(name, handler))
        .then(
          (stop) => {
            if (typeof stop !== 'function') return;
            if (unsubscribed || isUnloading()) stop();
            else subscriptions.push(stop);
          },
          () => {},
        );
    }
  }

  function unsubscribe() {
    unsubscribed = true;
    const stops = subscriptions;
    subscriptions = [];
    for (const stop of stops) {
      try {
        stop();
      } catch {
        // The host already ended it.
      }
    }
  }

  return {
    addControls,
    start: (action) => panel.start(action),
    sync: (sessionId) => panel.sync(sessionId),
    render: renderControls,
    subscribe,
    unsubscribe,
    dispose: () => panel.dispose(),
    panel,
  };
}
