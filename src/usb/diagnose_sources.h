// What the "--diagnose" mode prints of USB: the present devices and both USB/IP components, as
// plain JSON (keys in ascending byte order at every level).
#pragma once

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace kivo::usb {

// The device list, or the enumeration's sentence. Blocking.
Result<nlohmann::json> diagnose_usb_devices();

// The components' environment. Blocking; never fails.
nlohmann::json diagnose_usbip_environment();

}  // namespace kivo::usb
