// The client's rows of shareable devices: one per device of the usbipd-win state, joined with the
// local inventory and this session's shares, saying whether the device may be shared and why not.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "usb/usb_inventory.h"
#include "usb/usb_session.h"
#include "usb/usbipd_state.h"

namespace kivo::usb {

struct ExportableDevice {
  std::string instance_id;
  std::optional<std::string> bus_id;
  std::string description;
  std::optional<std::string> vid;
  std::optional<std::string> pid;
  bool shared = false;
  bool attached = false;
  bool eligible = false;
  std::optional<std::string> blocked_reason;
  std::optional<std::string> warning;
  bool owned = false;  // bound by this session, confirmed by the binding's GUID

  bool operator==(const ExportableDevice&) const = default;
};

// The usbipd-win state, then the local inventory (its error as is), then the classification.
// Blocking.
Result<std::vector<ExportableDevice>> collect_exportable_devices(const UsbSession& usb);

// One row per state entry, in the state's order. Cannot fail.
std::vector<ExportableDevice> classify_exportable_devices(std::span<const ServerDevice> state,
                                                          std::span<const UsbDevice> local,
                                                          std::span<const UsbShare> shares);

// Keys instanceId, busId, description, vid, pid, shared, attached, eligible, blockedReason,
// warning, owned in this order; absent values are null.
nlohmann::ordered_json exportable_device_json(const ExportableDevice& row);

}  // namespace kivo::usb
