// The site's receipt of an uploaded report.
#include <cstddef>
#include <cstdint>
#include <span>

#include "reports/upload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)kivo::reports::parse_report_receipt(std::span(data, size));
  return 0;
}
