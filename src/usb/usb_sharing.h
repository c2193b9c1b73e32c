// Sharing one local device with the technician and giving back what the session changed: the
// share with its firewall preparation, session rule and (with UsbDk) forced binding; the release
// of one share; the cleanup of the whole record; the detach of one import by its port. Each step
// leaves the session's record describing exactly what is still changed in Windows.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "usb/usb_connection.h"
#include "usb/usb_session.h"
#include "usb/usb_status.h"
#include "usb/usbipd_state.h"

namespace kivo::usb {

// Shares the device of that instance id (kept as sent) within the session's scope. One "usb.share"
// record. Blocking (elevated waits of up to 45 s).
Result<UsbStatus> share_device(UsbSession& usb, const UsbConnection& connection,
                               std::string_view instance_id);

// Releases the share of the failed forced bind and returns the composed sentence, which also
// becomes the cleanup message. One "usb.bind_force_rollback" record.
Error rollback_forced_bind(UsbSession& usb, std::string_view instance_id, const Error& failure);

// True when some entry has that instance id (ASCII case ignored), exactly that GUID and is forced.
bool state_has_instance(std::span<const ServerDevice> state, std::string_view instance_id,
                        std::string_view guid);

// Releases the share of that instance id: a connected technician detached, the binding removed
// (only the session's own: same GUID, or the entry's when the share's bind may have taken effect
// without being confirmed) and the release confirmed in usbipd-win's state.
Result<UsbStatus> unshare_device(UsbSession& usb, std::string_view instance_id);

// "Limpar USB": every attachment, every share and the session rule, in that order, stopping at
// the first failure (which becomes the cleanup message); then the warnings are cleared.
Result<UsbStatus> cleanup_usb_session(UsbSession& usb);

// Detaches the import on that USBip port.
Result<UsbStatus> detach_port(UsbSession& usb, std::uint8_t port);

}  // namespace kivo::usb
