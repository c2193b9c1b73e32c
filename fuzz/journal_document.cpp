// The journal reader over arbitrary journal text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "reports/journal_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)kivo::reports::journal_document(text, "client", 4242, 1767225600);
  return 0;
}
