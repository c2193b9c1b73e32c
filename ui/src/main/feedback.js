// The feedback strip `action-feedback`: one loading, success or error message with, for errors of
// operations, the retry of the same command.
import { escapeHtml } from '../shared/escape-html.js';
import { feedbackMessage, feedbackShown } from './feedback-rules.js';
import { icon } from './icons.js';

const FEEDBACK_ICONS = { loading: 'refresh', error: 'info', success: 'check' };
const rendered = new WeakMap();

// Sets the feedback; the source is the running command unless given. retry: {command, args}.
export function setFeedback(page, kind, message, retry = null, source = page.state.busyCommand) {
  page.state.feedback = { kind, message: feedbackMessage(kind, message, source), retry, source };
  renderFeedback(page);
}

export function clearFeedback(page) {
  page.state.feedback = null;
  renderFeedback(page);
}

function feedbackMarkup(feedback, busy) {
  const role = feedback.kind === 'error' ? 'alert' : 'status';
  const retry =
    feedback.retry && !busy
      ? `<button type="button" id="retry-action" class="secondary-button retry-action">${icon('refresh')}<span>Tentar novamente</span></button>`
      : '';
  return (
    `<div class="inline-feedback ${feedback.kind}" role="${role}">` +
    `${icon(FEEDBACK_ICONS[feedback.kind] ?? 'info', 'inline-feedback-icon')}` +
    `<p class="inline-feedback-text">${escapeHtml(feedback.message)}</p>${retry}</div>`
  );
}

export function renderFeedback(page) {
  const { doc, state } = page;
  let strip = doc.getElementById('action-feedback');
  if (!strip && state.feedback) {
    const main = doc.getElementById('main');
    if (!main) return;
    strip = doc.createElement('div');
    strip.id = 'action-feedback';
    main.prepend(strip);
  }
  if (!strip) return;
  const shown = feedbackShown({
    feedback: state.feedback,
    view: state.view,
    busyCommand: state.busy ? state.busyCommand : '',
    shareAwaited: page.features.usb.shareAwaited(),
  });
  const markup = shown ? feedbackMarkup(state.feedback, state.busy) : '';
  if (rendered.get(strip) === markup) return;
  rendered.set(strip, markup);
  strip.innerHTML = markup;
  strip.hidden = markup === '';
  strip.querySelector('#retry-action')?.addEventListener('click', () => {
    const retry = page.state.feedback?.retry;
    if (retry) page.run(retry.command, retry.args ?? {});
  });
}
