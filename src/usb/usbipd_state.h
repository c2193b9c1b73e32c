// The usbipd-win server's state ("usbipd state"): the devices it sees, whether they are bound,
// forced, held by its stub driver or attached by a client. Read strictly; any problem refuses the
// whole state. Also the checks of bus ids and binding GUIDs that every script applies.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kivo::usb {

struct ServerDevice {
  std::optional<std::string> bus_id;  // "IncompatibleHub" marks a port usbipd-win cannot serve
  std::optional<std::string> client_ip;
  std::string description;
  std::string instance_id;
  bool forced = false;
  std::optional<std::string> persisted_guid;
  std::optional<std::string> stub_instance_id;

  bool operator==(const ServerDevice&) const = default;
};

inline constexpr std::string_view incompatible_hub = "IncompatibleHub";
inline constexpr std::size_t usbipd_state_limit = 65'536;
inline constexpr std::size_t usbipd_device_limit = 128;

// Runs the verified server component's version check, then "usbipd state", and reads it.
// Blocking.
Result<std::vector<ServerDevice>> read_usbipd_state();

// The reading of the state's output: a UTF-8 byte-order mark may lead, only spaces, tabs and line
// breaks may follow; each device is checked in order and the first failure is the result.
Result<std::vector<ServerDevice>> parse_usbipd_state(std::string_view output);

// "B-P" with B and P each one or two ASCII digits not starting with 0; else "Identificador de
// porta USB inválido.".
Result<void> validate_bus_id(std::string_view text);

// Exactly 36 characters, "-" at positions 8, 13, 18 and 23 and hexadecimal digits elsewhere.
bool is_guid_text(std::string_view text);

}  // namespace kivo::usb
