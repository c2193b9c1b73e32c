// The update manifest reader over arbitrary bytes, twice: the bytes as the fetched body, checked
// with the build's origins and key (the envelope and its signature); and the bytes as the payload
// of an envelope signed here with a test key that the reader is given, so that the manifest's
// own members, its version and both installers' addresses are read as once a signature verified.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "update/manifest.h"
#include "update/manifest_fixture.h"
#include "update/update_settings.h"

using namespace kivo::update;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto settings = default_update_settings();
  static const auto test_key = test::test_public_key();
  static const auto origins = test::test_origins();
  (void)verify_update_manifest(std::span(data, size), settings.key, settings.origins);

  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  const std::string body = test::signed_envelope(payload);
  (void)verify_update_manifest(test::bytes_of(body), test_key, origins);
  return 0;
}
