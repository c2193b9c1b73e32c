// One device record of a USB/IP device-list reply (312 bytes) and the interface bytes after it.
#include <cstddef>
#include <cstdint>
#include <span>

#include "usb/remote_catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  const std::size_t record = std::min<std::size_t>(size, kivo::usb::usbip_device_record);
  const auto row = kivo::usb::parse_usbip_device(bytes.first(record), bytes.subspan(record));
  if (row) (void)kivo::usb::remote_device_json(*row).dump();
  return 0;
}
