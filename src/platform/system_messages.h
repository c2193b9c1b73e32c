// The operating system's message text for a Windows error number, as the outside Windows
// programs print it in their error output (without a trailing line break).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kivo::platform {

// Nothing when the system has no text for the number.
std::optional<std::string> windows_error_message(std::uint32_t code);

}  // namespace kivo::platform
