// The USB bookkeeping of one pairing session: what the session changed in the system for USB
// (devices shared, devices attached, the session firewall rule, an elevated process that may
// still run) and whether a restoration is still owed. A new session starts with everything empty.
// The USB area's operations fill and read it while they hold the pairing session lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "core/elevated_runner.h"
#include "usb/usb_connection.h"

namespace kivo::usb {

// A device bound through usbipd-win by this session.
struct UsbShare {
  std::string instance_id;
  std::string bus_id;
  std::optional<std::string> guid;  // the binding's GUID once confirmed
  bool forced = false;
  // The bind script may have taken effect (it ended with 0, could not be followed, or still ran
  // after the wait). A share whose bind never did so made no binding: releasing it touches none.
  bool bind_may_have_run = false;
};

// A device attached through USBip by this session (technician).
struct UsbAttachment {
  std::string bus_id;
  std::optional<std::uint8_t> port;
  std::string peer_ip;
  bool verified = false;
};

// One entry of the USB names catalogue: the customer's name for a shared device.
struct NamedDevice {
  std::string bus_id;
  std::string vid;  // 4 hexadecimal digits
  std::string pid;  // 4 hexadecimal digits
  std::string name;

  bool operator==(const NamedDevice&) const = default;
};

struct UsbSession {
  std::optional<core::PendingProcess> pending_process;
  std::vector<UsbShare> shares;
  std::vector<UsbAttachment> attachments;
  std::optional<std::string> firewall_rule;
  std::optional<UsbConnection> connection;
  std::optional<std::string> cleanup_message;
  std::optional<base::MonoTime> protection_checked_at;
  std::uint64_t enabled_profiles = 0;
  bool reconfirm_required = false;
};

// True when the session left USB changes behind that its end must undo: a share, an attachment,
// a recorded firewall rule or a pending elevated process.
inline bool usb_has_leftovers(const UsbSession& usb) {
  return !usb.shares.empty() || !usb.attachments.empty() || usb.firewall_rule.has_value() ||
         usb.pending_process.has_value();
}

}  // namespace kivo::usb
