// The session service's status {online, message}: asked when the screen opens, every 20 s while
// it is open, and by the settings dialog.
import { failureText } from '../remote-view.js';

export async function queryServerStatus(page) {
  const { state } = page;
  if (!state.desktop) return;
  try {
    const reply = await page.call('server_status', {});
    state.serverStatus = { online: reply?.online === true, message: String(reply?.message ?? '') };
  } catch (failure) {
    state.serverStatus = { online: false, message: failureText(failure) };
  }
  page.refresh();
}
