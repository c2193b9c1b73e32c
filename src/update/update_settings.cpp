#include "update/update_settings.h"

#include <algorithm>

#include "base/hex.h"
#include "kivo/build_config.h"

namespace kivo::update {

UpdateSettings default_update_settings() {
  UpdateSettings settings;
  settings.origins = build_site_origins();
  // The build checks that the key is 64 hexadecimal digits.
  if (const auto key = base::hex_decode(build::update_public_key); key && key->size() == 32) {
    std::ranges::copy(*key, settings.key.begin());
  }
  settings.client = core::site_client_settings(core::SiteClientKind::updates);
  return settings;
}

std::chrono::milliseconds installer_time_limit(const UpdateSettings& settings,
                                               std::uint64_t bytes) {
  const std::chrono::milliseconds least = settings.installer_least_time;
  if (settings.installer_floor_rate == 0) return least;
  // Rounded up; the manifest bounds the size, so the product stays far from overflow.
  const auto at_floor = std::chrono::milliseconds(
      (bytes * 1000 + settings.installer_floor_rate - 1) / settings.installer_floor_rate);
  return std::max(least, at_floor);
}

}  // namespace kivo::update
