// The connection panel `connection-panel`: a ring with the percentage, the label and detail, and
// the five steps of the connection, brought up to date only when what it shows changed. The
// panel's elements are made once per screen and then only updated, so the ring's fill and the
// segments move from their old state to the new one instead of appearing already there.
import { RING_RADIUS, STEP_NAMES, connectionPanelView, ringDash } from './connection-progress.js';
import { setText } from '../shared/dom-text.js';
import { icon } from './icons.js';

const CARD_IDS = ['access-card', 'client-session-card'];
const BADGES = { connected: 'check', error: 'alert' };

function ringMarkup() {
  const circle = (name, extra = '') => `<circle class="${name}" cx="60" cy="60" r="${RING_RADIUS}"${extra}/>`;
  return (
    '<div class="link-ring" aria-hidden="true">' +
    '<svg class="ring-drawing" viewBox="0 0 120 120" width="120" height="120">' +
    circle('ring-track') +
    circle('ring-fill', ' transform="rotate(-90 60 60)"') +
    '</svg>' +
    // The orbit turns as a whole, on a layer of its own, above the still drawing.
    '<svg class="ring-orbit-layer" viewBox="0 0 120 120" width="120" height="120">' +
    circle('ring-orbit') +
    '</svg>' +
    '<div class="ring-center"><span class="ring-badge" hidden></span><strong class="ring-percent">0<small>%</small></strong></div>' +
    '</div>'
  );
}

function meterMarkup(names) {
  const segments = names.map(() => '<span class="connection-segment"></span>').join('');
  const steps = names.map(() => '<li></li>').join('');
  return (
    '<div class="connection-meter">' +
    '<div class="connection-track" role="progressbar" aria-label="Etapas da conexão" aria-valuemin="0" aria-valuemax="100">' +
    `${segments}</div>` +
    `<ol class="link-steps">${steps}</ol>` +
    '</div>'
  );
}

function panelMarkup(edition, names) {
  const peer = edition === 'technician' ? `<p class="link-peer">${icon('laptop')}<span></span></p>` : '';
  return (
    ringMarkup() +
    '<div class="link-copy">' +
    '<p id="connection-status-label" class="link-label" role="status" aria-live="polite"></p>' +
    `<p class="link-detail"></p>${peer}` +
    '</div>' +
    meterMarkup(names)
  );
}

function updateRing(panel, view) {
  const { dashArray, dashOffset } = ringDash(view.percent);
  const fill = panel.querySelector('.ring-fill');
  fill.setAttribute('stroke-dasharray', dashArray);
  fill.setAttribute('stroke-dashoffset', dashOffset);
  const badge = panel.querySelector('.ring-badge');
  const kind = BADGES[view.state] ?? '';
  if (badge.dataset.kind !== kind) {
    badge.dataset.kind = kind;
    badge.innerHTML = kind ? icon(kind) : '';
    badge.hidden = !kind;
  }
  panel.querySelector('.ring-percent').firstChild.nodeValue = String(view.percent);
}

function updateMeter(panel, view) {
  const meter = panel.querySelector('.connection-meter');
  meter.className = `connection-meter ${view.state}`;
  const track = meter.querySelector('.connection-track');
  track.classList.toggle('is-waiting', view.state === 'connecting' || view.state === 'disconnecting');
  track.setAttribute('aria-valuenow', String(view.percent));
  // The meter speaks of the connection itself, not of the invitation shown while waiting.
  track.setAttribute('aria-valuetext', `${view.progressLabel} · ${view.progressDetail}`);
  track.title = `${view.progressDetail} · ${view.percent}%`;
  const segments = meter.querySelectorAll('.connection-segment');
  const items = meter.querySelectorAll('.link-steps li');
  view.steps.forEach((step, position) => {
    segments[position].className = `connection-segment${step.mark ? ` ${step.mark}` : ''}`;
    items[position].className = step.mark;
    setText(items[position], step.name);
  });
}

function updatePanel(panel, view, edition, session) {
  updateRing(panel, view);
  setText(panel.querySelector('.link-label'), view.label);
  setText(panel.querySelector('.link-detail'), view.detail);
  if (edition === 'technician') {
    // A long name ends in an ellipsis; its tooltip holds it whole.
    const peer = panel.querySelector('.link-peer span');
    setText(peer, session?.peerLabel || 'Cliente');
    peer.title = peer.textContent;
  }
  updateMeter(panel, view);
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
  if (view.shown) {
    if (!panel.querySelector('.link-ring')) {
      panel.innerHTML = panelMarkup(state.edition, STEP_NAMES[state.edition] ?? STEP_NAMES.technician);
    }
    updatePanel(panel, view, state.edition, state.session);
  }
  for (const id of CARD_IDS) {
    const card = doc.getElementById(id);
    if (!card) continue;
    card.classList.toggle('has-connection', view.shown);
    if (id === 'client-session-card') card.hidden = !view.shown;
  }
}
