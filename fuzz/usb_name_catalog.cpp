// A names catalogue as the session service returns it: the strict JSON reader, the record and
// its normalisation.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "usb/usb_names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto json =
      kivo::base::parse_json_strict(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!json) return 0;
  if (const auto catalog = kivo::usb::read_named_catalog(*json)) {
    (void)kivo::usb::parse_usb_name_catalog(*catalog);
  }
  return 0;
}
