// usbipd-win's state output through the strict reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "usb/usbipd_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)kivo::usb::parse_usbipd_state(
      std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
