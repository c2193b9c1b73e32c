/*
 * Derives this machine's hardware id. read_machine_guid reads the machine GUID string through the
 * platform registry, decodes it as UTF-16LE, cuts it at its first NUL and checks its length.
 * hardware_id_of feeds the fixed prefix and then the trimmed GUID into SHA-256 and returns the
 * digest as lowercase hex. hardware_id joins the two and turns any read failure into the fixed
 * sentence.
 */
#include "account/hardware_id.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "account/account_text.h"
#include "account/sentences.h"
#include "base/crypto.h"
#include "base/hex.h"
#include "base/text.h"
#include "base/utf16.h"
#include "platform/platform.h"
#include "platform/registry.h"

namespace kivo::account {
namespace {

constexpr std::size_t machine_guid_max_bytes = 256;
constexpr std::size_t machine_guid_min_units = 8;
constexpr std::size_t machine_guid_max_units = 127;

// The machine GUID as text: the registry's string value without its terminating NUL.
std::optional<std::string> read_machine_guid() {
  const platform::Registry* registry = platform::current().registry;
  // A platform without a registry yields no GUID, so hardware_id fails instead of hashing an empty
  // text.
  if (registry == nullptr) return std::nullopt;
  const auto bytes = registry->read_machine_value("SOFTWARE\\Microsoft\\Cryptography",
                                                  "MachineGuid",
                                                  platform::RegistryValueType::string,
                                                  machine_guid_max_bytes);
  if (!bytes) return std::nullopt;
  std::optional<std::vector<char16_t>> read = base::utf16le_units(*bytes);
  if (!read) return std::nullopt;
  std::vector<char16_t>& units = *read;
  // The value ends at its first NUL (normally the terminating one).
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (units[i] == 0) {
      units.resize(i);
      break;
    }
  }
  // The bounds count UTF-16 units after the cut: a 36-character GUID passes, while a value whose
  // first unit is NUL leaves 0 units and is refused.
  if (units.size() < machine_guid_min_units || units.size() > machine_guid_max_units) {
    return std::nullopt;
  }
  return base::utf8_of_utf16(units);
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
