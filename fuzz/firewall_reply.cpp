// The firewall scripts' replies: the policy query's and the preparation's JSON objects.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "usb/firewall_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)kivo::usb::read_firewall_check(text);
  (void)kivo::usb::read_firewall_preparation(text);
  (void)kivo::usb::normalize_firewall_reason(text);
  return 0;
}
