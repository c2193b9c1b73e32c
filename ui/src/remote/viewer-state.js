// ViewerPageState: the remote viewer page's own values, beside RemoteView's session state.
import { PEER_FALLBACK } from './viewer-rules.js';

export function createViewerPageState() {
  return {
    unloading: false,
    // A get_remote_context call is outstanding.
    contextBusy: false,
    // The window is in fullscreen, as last known.
    fullscreen: false,
    // A fullscreen change is outstanding. It never holds up the close.
    fullscreenBusy: false,
    // The close request is outstanding or was granted; its button stays disabled unless it fails.
    closing: false,
    // A remote_configure call is outstanding.
    applying: false,
    // A remote_set_privacy call is outstanding.
    privacyBusy: false,
    // The page's own error text.
    message: '',
    // "idle", "loading", "sent" or "error".
    reportState: 'idle',
    reportReference: '',
    // The failure text of the context poll.
    contextError: '',
    // The attendance has ended: no session, or one that was closed or rejected.
    ended: false,
    // The name of the customer's computer, as the last context reply gave it.
    peerName: PEER_FALLBACK,
  };
}
