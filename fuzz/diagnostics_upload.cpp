// The upload's sanitising over an arbitrary report text (its summaries come from scripts and
// the remote session), with a small size limit so the size loop runs too.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "reports/upload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)kivo::reports::build_diagnostics_upload("technician", text, 2048);
  return 0;
}
