// The rule for the display names of machines and technicians in the saved authorizations, and
// the display name of this computer.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace kivo::saved {

inline constexpr std::size_t max_machine_name_input_bytes = 2048;
inline constexpr std::size_t max_machine_name_chars = 80;

// Control and direction-formatting characters become spaces, runs of white space become one
// space, nothing is left at either end; 1 to 80 characters. Fails with "Nome muito longo." for
// more than 2048 bytes of input, "Use um nome entre 1 e 80 caracteres." otherwise.
Result<std::string> normalize_machine_name(std::string_view text);

// The normalized name of this computer from COMPUTERNAME, or "Computador Windows" when that is
// missing, not UTF-8 or normalizes to nothing usable. Never fails.
std::string computer_display_name();

}  // namespace kivo::saved
