/*
 * Builds the session label from COMPUTERNAME, falling back to a fixed text when the variable is
 * unset or not UTF-8.
 */
#include "pairing/machine_label.h"

#include <cstdlib>

#include "base/text.h"

namespace kivo::pairing {

std::string machine_label_from(std::optional<std::string_view> computer_name) {
  if (!computer_name || !base::is_valid_utf8(*computer_name)) return "Computador Windows";
  return base::strip_control_chars(*computer_name, machine_label_limit);
}

std::string machine_label() {
  // getenv's pointer is only viewed for the call. machine_label_from returns a string of its own.
  const char* value = std::getenv("COMPUTERNAME");
  return machine_label_from(value == nullptr ? std::nullopt
                                             : std::optional<std::string_view>(value));
}

}  // namespace kivo::pairing
