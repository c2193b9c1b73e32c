// The module both pages share: the calls to the program through the web-view host, and
// RemoteView, the page-side controller of a remote session.
export {
  PREVIEW_SENTENCE,
  currentWindow,
  failureText,
  invoke,
  isDesktop,
  listen,
  raceDeadline,
  reportFrontendReady,
} from './shared/host-bridge.js';
export { RemoteView } from './shared/remote-view-controller.js';
