#include "account/hardware_id.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "account/account_text.h"
#include "account/sentences.h"
#include "base/crypto.h"
#include "base/hex.h"
#include "base/text.h"
#include "platform/platform.h"
#include "platform/registry.h"

namespace kivo::account {
namespace {

constexpr std::size_t machine_guid_max_bytes = 256;
constexpr std::size_t machine_guid_min_units = 8;
constexpr std::size_t machine_guid_max_units = 127;

// The UTF-8 text of UTF-16LE units; nothing for an unpaired surrogate.
std::optional<std::string> utf8_of_units(const std::vector<char16_t>& units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      base::append_utf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                                 (static_cast<char32_t>(units[i + 1]) - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      return std::nullopt;
    } else {
      base::append_utf8(out, unit);
    }
  }
  return out;
}

// The machine GUID as text: the registry's string value without its terminating NUL.
std::optional<std::string> read_machine_guid() {
  const platform::Registry* registry = platform::current().registry;
  if (registry == nullptr) return std::nullopt;
  const auto bytes = registry->read_machine_value("SOFTWARE\\Microsoft\\Cryptography",
                                                  "MachineGuid",
                                                  platform::RegistryValueType::string,
                                                  machine_guid_max_bytes);
  if (!bytes || bytes->size() % 2 != 0) return std::nullopt;
  std::vector<char16_t> units;
  for (std::size_t i = 0; i < bytes->size(); i += 2) {
    units.push_back(static_cast<char16_t>((*bytes)[i] | ((*bytes)[i + 1] << 8)));
  }
  // The value ends at its first NUL (normally the terminating one).
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (units[i] == 0) {
      units.resize(i);
      break;
    }
  }
  if (units.size() < machine_guid_min_units || units.size() > machine_guid_max_units) {
    return std::nullopt;
  }
  return utf8_of_units(units);
}

}  // namespace

std::string hardware_id_of(std::string_view machine_guid) {
  base::Sha256Hasher hasher;
  hasher.update(hardware_id_prefix);
  hasher.update(trim_white_space(machine_guid));
  const base::Sha256Digest digest = hasher.finish();
  return base::hex_lower(digest);
}

Result<std::string> hardware_id() {
  const auto guid = read_machine_guid();
  if (!guid) return error_from_static(computer_not_identified);
  return hardware_id_of(*guid);
}

}  // namespace kivo::account
