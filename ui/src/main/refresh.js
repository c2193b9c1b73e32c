// The refresh pass, run after every change of state: each part of the screen takes the new
// state, and the automatic session step is queued once at the end.
import { openViewerWhenDue, renderAccessCard, setView, updateRemoteSection } from './dashboard.js';
import { renderConnectionPanel } from './connection-panel.js';
import { renderFeedback } from './feedback.js';
import { isRemoteSession } from './session-rules.js';
import { queueAutomaticActions, renderEndButton } from './session-flow.js';

export function refreshPass(page) {
  const { state, features } = page;
  if (!state.opened || state.unloading) return;
  const client = state.edition === 'client';

  if (client && features.client.rebuildIfNeeded(page)) return;
  if (!client && isRemoteSession(state.session) && state.session.sessionId !== state.viewSwitchedId) {
    // Each new remote session shows the remote section once; the technician may switch back.
    state.viewSwitchedId = state.session.sessionId;
    setView(page, 'remote');
    return;
  }

  page.remoteView.sync(client ? state.session : null, state.edition, client && features.client.remoteShown(page));
  if (client) {
    features.client.render(page);
  } else {
    openViewerWhenDue(page);
    updateRemoteSection(page);
  }

  renderEndButton(page);
  renderAccessCard(page);
  renderConnectionPanel(page);
  renderFeedback(page);

  features.settings.render(page);
  features.usb.render(page);
  features.saved.sync(page);
  queueAutomaticActions(page);
}
