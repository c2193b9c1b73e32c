// MainPageState: the one record of the main page for its whole life.

export function idleUsbStatus() {
  return { status: 'idle', shares: [], attachments: [], message: '' };
}

// A UsbStatus reply with its lists in place, or null when it is not one.
export function checkedUsbStatus(reply) {
  if (reply === null || typeof reply !== 'object' || typeof reply.status !== 'string') return null;
  return {
    ...reply,
    shares: Array.isArray(reply.shares) ? reply.shares : [],
    attachments: Array.isArray(reply.attachments) ? reply.attachments : [],
    message: typeof reply.message === 'string' ? reply.message : '',
  };
}

export function createPageState({ desktop, edition, nowMs }) {
  return {
    edition,
    desktop,
    view: 'usb',
    environment: null,
    session: null,
    usbStatus: idleUsbStatus(),
    busy: false,
    busyHolder: null,
    busyCommand: '',
    busyArgs: null,
    feedback: null,
    generation: 0,
    endedSessions: new Set(),
    opened: false,
    unloading: false,
    serverStatus: desktop
      ? { online: false, message: 'Verificando servidor…' }
      : { online: false, message: 'Prévia no navegador' },

    // Start-up.
    startupRunning: false,
    eventsSubscribed: false,

    // Sign-in.
    authStatus: null,
    lastAuthCheck: nowMs,

    // Technician dashboard.
    autoOpened: new Set(),
    viewSwitchedId: '',
    openingViewer: false,
    viewerError: '',
    accessRenderKey: '',

    // Pairing session flow.
    answered: new Set(),
    activated: new Set(),
    pollInFlight: false,
    panelRenderKey: '',
    endButtonKey: '',
    automaticQueued: false,

    // An operation waits for the USB refresh in flight.
    usbWait: false,

    // Update and report controls.
    updateStatus: null,
    updateAsked: false,
    updateChecking: false,
    updateInstalling: false,
    updateInstallError: '',
    reportState: 'idle',
    reportReference: '',
    reportError: '',
  };
}
