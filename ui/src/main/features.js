// The controllers that other parts of the main page plug into the shell: the USB device card,
// saved access, the update and report controls, the settings dialog and the customer's screen.
// Each one is an object of hooks that the shell calls at fixed points (screen builds, the
// refresh pass, the operation runner, the session poll). Until a controller is installed its
// hooks add no markup and do nothing, so the page shows only what it can really do.

import { clientScreen } from './client-screen.js';
import { savedFeature } from './saved-feature.js';
import { settingsFeature } from './settings.js';
import { createUpdateControls } from './updates-controls.js';

function noUsbCard() {
  return {
    // The card exists, so the access card may offer "Atualizar dispositivos".
    present: false,
    // The promise of the USB refresh in flight, or null.
    refreshInFlight: () => null,
    // A refresh of the lists: {userStarted, background, whileBusy} -> Promise<boolean>.
    refresh: async () => false,
    // The technician's catalogue tick (every second while the page is opened).
    tick: async () => {},
    // The document became visible again: the next tick runs at once.
    visible: () => {},
    // A share that the program has not confirmed yet.
    shareAwaited: () => false,
    dropShareAwaited: () => {},
    // Called by the session poll with the usbip_status reply (or undefined).
    checkShareAwaited: () => {},
    // The session changed: the back-off and the awaited share are reset.
    sessionChanged: () => {},
    // The session became ready: the next tick comes `delayMs` later.
    sessionReady: () => {},
    // The technician's remote device list is emptied (no ready tunnel, end, sign-out).
    clearRemoteDevices: () => {},
    // The card's markup for the edition's USB host, and its binding after a build.
    markup: () => '',
    bind: () => {},
    // The refresh pass: card visibility and the device list.
    render: () => {},
    // The reply handler of a USB command; null leaves it to the shell's plain handling.
    handleReply: null,
  };
}

export function defaultFeatures() {
  return {
    usb: noUsbCard(),
    saved: savedFeature(),
    updates: createUpdateControls(),
    settings: settingsFeature(),
    // The customer's screen (client-screen.js): build, rebuildIfNeeded (the refresh pass, step
    // 1: true when the screen was rebuilt, the rebuild running the pass), remoteShown (the remote
    // section is on show, so RemoteView counts as visible), render, and layout (the window's size,
    // also after every render of saved access).
    client: clientScreen(),
  };
}
