// The stream settings reader on any text, as a control request or a page could carry it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "remote/stream_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto settings = kivo::remote::read_stream_settings_text(text)) {
    (void)kivo::remote::derive_effective_settings(*settings);
    (void)kivo::remote::stream_settings_json(*settings).dump();
  }
  return 0;
}
