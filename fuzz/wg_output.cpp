// The output of wg.exe's "latest-handshakes": whether it shows a recent handshake with the
// service's key, at a fixed time and at the start of the clock.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vpn/handshake.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::string_view key = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";
  const std::string_view output(reinterpret_cast<const char*>(data), size);
  (void)kivo::vpn::has_recent_handshake(output, key, 1'700'000'000);
  (void)kivo::vpn::has_recent_handshake(output, key, 0);
  return 0;
}
