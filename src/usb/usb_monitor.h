// The periodic re-check of a USB session, polled by the page every 4 s: on the client, the
// firewall protection check at most once every 15 s while devices are shared, releasing every
// share at once when the protection changed; on the technician, the client's port of each import,
// marking which imports still point at the customer's device.
#pragma once

#include "base/result.h"
#include "usb/usb_session.h"
#include "usb/usb_status.h"

namespace kivo::usb {

// The session's status after the re-check; the only failure is the USBip client's version check
// (no status is built then). Blocking; the caller holds the pairing session lock.
Result<UsbStatus> refresh_usb_status(UsbSession& usb);

}  // namespace kivo::usb
