// The description of both USB/IP components for the page and the "--diagnose" output.
#pragma once

#include <nlohmann/json.hpp>

namespace kivo::usb {

struct UsbipEnvironment {
  bool server_available = false;  // usbipd-win passed its version check
  bool client_available = false;  // USBip passed its version check
};

// Both version checks (each that reaches the version query writes its record); never fails.
// Blocking.
UsbipEnvironment describe_usbip_environment();

// {"serverAvailable", "clientAvailable", "serverVersion", "clientVersion", "compatibility",
// "message"} in this order; a version is null unless its component is available.
nlohmann::ordered_json usbip_environment_json(const UsbipEnvironment& environment);

}  // namespace kivo::usb
