/*
 * Parses the three-group version texts of the update manifest into UpdateVersion. It compares them
 * with the running program's version, which is parsed from the build configuration once and kept
 * in a function-local static.
 */
#include "update/version.h"

#include <array>

#include "kivo/build_config.h"

namespace kivo::update {
namespace {

constexpr std::string_view kInvalidVersion = "Versão de atualização inválida.";

// Accepts 1 to 8 decimal digits with no leading zero except a lone "0". Eight digits reach at most
// 99,999,999, well below the uint32 limit. On any failure, out is left unchanged.
bool read_group(std::string_view group, std::uint32_t& out) {
  if (group.empty() || group.size() > 8) return false;
  if (group.size() > 1 && group.front() == '0') return false;
  std::uint32_t value = 0;
  for (const char c : group) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');  // eight digits always fit
  }
  out = value;
  return true;
}

}  // namespace

Result<UpdateVersion> parse_update_version(std::string_view text) {
  std::array<std::uint32_t, 3> groups{};
  std::size_t index = 0;
  while (true) {
    const auto dot = text.find('.');
    const auto group = text.substr(0, dot);
    if (index == groups.size() || !read_group(group, groups[index])) {
      return error_from_static(kInvalidVersion);
    }
    ++index;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  if (index != groups.size()) return error_from_static(kInvalidVersion);
  return UpdateVersion{groups[0], groups[1], groups[2]};
}

UpdateVersion running_version() {
  // The dereference relies on build::app_version having the same three-group syntax.
  static const UpdateVersion running = *parse_update_version(build::app_version);
  return running;
}

bool is_newer_than_running(std::string_view text) {
  const auto version = parse_update_version(text);
  return version && *version > running_version();
}

}  // namespace kivo::update
