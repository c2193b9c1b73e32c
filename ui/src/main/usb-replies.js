// Replies of the USB commands that the runner starts (the access card's "Desconectar USB" among
// them): the USB status becomes the reply and the strip tells the outcome. The USB card, when
// installed, takes over with its own handler (share confirmation, list refresh).
import { checkedUsbStatus } from './page-state.js';
import { setFeedback } from './feedback.js';

export async function handleUsbReply(page, command, args, reply) {
  const handler = page.features.usb.handleReply;
  if (handler) {
    await handler(page, command, args, reply);
    return;
  }
  const status = checkedUsbStatus(reply);
  if (!status) return;
  page.state.usbStatus = status;
  const failed = status.status === 'error' || status.status === 'cleanup_required';
  const retry = status.status === 'error' ? { command, args } : null;
  setFeedback(page, failed ? 'error' : 'success', status.message || 'Estado USB atualizado.', retry);
}
