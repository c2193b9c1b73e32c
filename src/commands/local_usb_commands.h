// The USB page commands of both editions that describe this computer: its USB devices and its
// USB/IP components. Each runs on a task worker, where blocking is allowed.
#pragma once

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace kivo::usb {

// The JSON array of the present USB devices, or the sentence; an enumeration that ends
// abnormally gives "A consulta USB foi interrompida.".
Result<nlohmann::ordered_json> list_usb_devices();

// The JSON object of both components; one that ends abnormally gives "Diagnóstico USB
// interrompido.".
Result<nlohmann::ordered_json> usbip_environment();

}  // namespace kivo::usb
