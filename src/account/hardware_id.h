// The hardware id every account-service request carries: 64 lowercase hexadecimal digits of the
// SHA-256 digest of "fentoca-gurd-t4:" followed by the machine GUID (trimmed). Computed anew for
// each request; nothing caches it.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace kivo::account {

inline constexpr std::string_view hardware_id_prefix = "fentoca-gurd-t4:";

// The id of a machine GUID text (white space at both ends does not count).
std::string hardware_id_of(std::string_view machine_guid);

// The id of this machine, read from the registry's machine GUID; failure "Não foi possível
// identificar este computador." when the value cannot be read, does not fit 256 bytes, or has
// fewer than 8 or more than 127 UTF-16 units.
Result<std::string> hardware_id();

}  // namespace kivo::account
