// Version texts of the update manifest: three dot-separated decimal groups of 1 to 8 digits,
// without leading zeros, compared group by group.
#pragma once

#include <compare>
#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace kivo::update {

struct UpdateVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;

  auto operator<=>(const UpdateVersion&) const = default;
};

// "Versão de atualização inválida." for anything outside the syntax.
Result<UpdateVersion> parse_update_version(std::string_view text);

// The version of the running program.
UpdateVersion running_version();

// True when text is a valid version strictly greater than the running one.
bool is_newer_than_running(std::string_view text);

}  // namespace kivo::update
