// Read-only access to the machine's registry (HKEY_LOCAL_MACHINE, 64-bit view), as the program
// needs it: a string or multi-string value of a key, in the system's own form (UTF-16LE bytes
// with their terminating NULs), or the system's error code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::platform {

// System error codes of a registry read.
inline constexpr std::uint32_t registry_error_file_not_found = 2;  // key or value missing
inline constexpr std::uint32_t registry_error_path_not_found = 3;
inline constexpr std::uint32_t registry_error_access_denied = 5;
inline constexpr std::uint32_t registry_error_invalid_data = 13;
inline constexpr std::uint32_t registry_error_more_data = 234;           // larger than allowed
inline constexpr std::uint32_t registry_error_unsupported_type = 1630;  // another value type

enum class RegistryValueType {
  string,        // REG_SZ: UTF-16LE text and one terminating NUL
  multi_string,  // REG_MULTI_SZ: UTF-16LE texts, each ended by NUL, then one more NUL
};

class Registry {
 public:
  virtual ~Registry() = default;

  // The data of value `value_name` of HKEY_LOCAL_MACHINE\key_path ('\' separated) of the given
  // type, when it fits in max_bytes bytes; otherwise the system's error code.
  virtual std::expected<std::vector<std::uint8_t>, std::uint32_t> read_machine_value(
      std::string_view key_path, std::string_view value_name, RegistryValueType type,
      std::size_t max_bytes) const = 0;
};

// The UTF-16LE bytes of a registry value made of the given texts (UTF-8): one text for a string
// value with its terminating NUL, or each text ended by NUL and one more NUL for a multi-string
// value. Nothing when a text is not well-formed UTF-8, or a string value is not
// made of exactly one text.
std::optional<std::vector<std::uint8_t>> registry_value_bytes(
    const std::vector<std::string>& texts, RegistryValueType type);

}  // namespace kivo::platform
