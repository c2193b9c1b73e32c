// The connection panel `connection-panel`: a ring with the percentage, the label and detail, and
// the five steps of the connection, rebuilt only when what it shows changed.
import { escapeHtml } from '../shared/escape-html.js';
import { RING_RADIUS, connectionPanelView, ringDash } from './connection-progress.js';
import { icon } from './icons.js';

const CARD_IDS = ['access-card', 'client-session-card'];

function ringMarkup(view) {
  const { dashArray, dashOffset } = ringDash(view.percent);
  const circle = (name, extra = '') =>
    `<circle class="${name}" cx="60" cy="60" r="${RING_RADIUS}"${extra}/>`;
  let badge = '';
  if (view.state === 'connected') badge = `<span class="ring-badge">${icon('check')}</span>`;
  else if (view.state === 'error') badge = `<span class="ring-badge">${icon('alert')}</span>`;
  return (
    '<div class="link-ring" aria-hidden="true">' +
    '<svg class="ring-drawing" viewBox="0 0 120 120" width="120" height="120">' +
    circle('ring-track') +
    circle('ring-fill', ` stroke-dasharray="${dashArray}" stroke-dashoffset="${dashOffset}" transform="rotate(-90 60 60)"`) +
    circle('ring-orbit') +
    '</svg>' +
    `<div class="ring-center">${badge}<strong class="ring-percent">${view.percent}<small>%</small></strong></div>` +
    '</div>'
  );
}

function meterMarkup(view) {
  const waiting = view.state === 'connecting' || view.state === 'disconnecting';
  const valueText = `${view.label} · ${view.detail}`;
  const segments = view.steps.map((step) => `<span class="connection-segment${step.mark ? ` ${step.mark}` : ''}"></span>`).join('');
  const names = view.steps.map((step) => `<li${step.mark ? ` class="${step.mark}"` : ''}>${escapeHtml(step.name)}</li>`).join('');
  return (
    `<div class="connection-meter ${view.state}">` +
    `<div class="connection-track${waiting ? ' is-waiting' : ''}" role="progressbar" aria-label="Etapas da conexão" aria-valuemin="0" aria-valuemax="100" aria-valuenow="${view.percent}" aria-valuetext="${escapeHtml(valueText)}" title="${escapeHtml(`${view.detail} · ${view.percent}%`)}">${segments}</div>` +
    `<ol class="link-steps">${names}</ol>` +
    '</div>'
  );
}

function panelMarkup(view, edition, session) {
  const peer =
    edition === 'technician'
      ? `<p class="link-peer">${icon('laptop')}<span>${escapeHtml(session?.peerLabel || 'Cliente')}</span></p>`
      : '';
  return (
    ringMarkup(view) +
    '<div class="link-copy">' +
    `<p id="connection-status-label" class="link-label" role="status" aria-live="polite">${escapeHtml(view.label)}</p>` +
    `<p class="link-detail">${escapeHtml(view.detail)}</p>${peer}` +
    '</div>' +
    meterMarkup(view)
  );
}

export function renderConnectionPanel(page) {
  const { doc, state } = page;
  const panel = doc.getElementById('connection-panel');
  if (!panel) return;
  const view = connectionPanelView({
    edition: state.edition,
    session: state.session,
    busyCommand: state.busy ? state.busyCommand : '',
    feedback: state.feedback,
  });
  const key = JSON.stringify([state.session, view]);
  if (state.panelRenderKey === key) return;
  state.panelRenderKey = key;
  panel.className = `connection-panel ${view.state}${view.waiting ? ' waiting' : ''}`;
  panel.hidden = !view.shown;
  panel.innerHTML = view.shown ? panelMarkup(view, state.edition, state.session) : '';
  for (const id of CARD_IDS) {
    const card = doc.getElementById(id);
    if (!card) continue;
    card.classList.toggle('has-connection', view.shown);
    if (id === 'client-session-card') card.hidden = !view.shown;
  }
}
