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

}  // namespace kivo::update
