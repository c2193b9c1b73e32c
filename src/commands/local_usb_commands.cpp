/*
 * Wraps the USB inventory and USB/IP description calls as page commands, turning any exception
 * into a fixed sentence.
 */
#include "commands/local_usb_commands.h"

#include "usb/usb_inventory.h"
#include "usb/usbip_environment.h"

namespace kivo::usb {

Result<nlohmann::ordered_json> list_usb_devices() {
  try {
    const auto devices = enumerate_usb_devices();
    if (!devices) return std::unexpected(devices.error());
    return usb_devices_json(*devices);
  } catch (...) {
    return error_from_static("A consulta USB foi interrompida.");
  }
}

Result<nlohmann::ordered_json> usbip_environment() {
  try {
    return usbip_environment_json(describe_usbip_environment());
  } catch (...) {
    return error_from_static("Diagnóstico USB interrompido.");
  }
}

}  // namespace kivo::usb
