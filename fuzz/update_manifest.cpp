// The update manifest reader over arbitrary bytes, with the build's origins and key.
#include <cstddef>
#include <cstdint>
#include <span>

#include "update/manifest.h"
#include "update/update_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto settings = kivo::update::default_update_settings();
  (void)kivo::update::verify_update_manifest(std::span(data, size), settings.key, settings.origins);
  return 0;
}
