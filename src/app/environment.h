// What the pages learn about this computer and edition (the reply of get_environment), also
// printed by "--diagnose".
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kivo::app {

// {computerName, platform, version, usbEnumeration, redirectionAvailable, role, serverUrl} in
// this order. computerName is the given value of COMPUTERNAME, "Este computador" when it is
// missing or not valid UTF-8; role is the edition word ("" before the edition is stored).
nlohmann::ordered_json environment_json(std::optional<std::string_view> computer_name,
                                        std::string_view role);

// The environment of this process: COMPUTERNAME from the process environment and the edition
// from the write-once cell, so it works before any state exists.
nlohmann::ordered_json get_environment();

// The session service's base address: scheme and authority of the build's address, no path.
std::string_view session_service_base_url();

}  // namespace kivo::app
