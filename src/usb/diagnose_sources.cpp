/*
 * Converts the inventory and environment output from ordered JSON to plain nlohmann::json, whose
 * object keys sort by byte order.
 */
#include "usb/diagnose_sources.h"

#include "usb/usb_inventory.h"
#include "usb/usbip_environment.h"

namespace kivo::usb {

Result<nlohmann::json> diagnose_usb_devices() {
  const auto devices = enumerate_usb_devices();
  if (!devices) return std::unexpected(devices.error());
  return nlohmann::json(usb_devices_json(*devices));
}

nlohmann::json diagnose_usbip_environment() {
  return nlohmann::json(usbip_environment_json(describe_usbip_environment()));
}

}  // namespace kivo::usb
