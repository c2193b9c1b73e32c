// The USBip client's port listing, read strictly (imports) and leniently (the monitor's check).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "usb/usb_import.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)kivo::usb::parse_usbip_ports(text);
  (void)kivo::usb::parse_port_number(text);
  return 0;
}
