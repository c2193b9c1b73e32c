// The start-at-logon script's output: its one result line read into a sentence and a journal
// record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "saved/startup_registration.h"
#include "support/temp_platform.h"

using namespace kivo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static test_support::TempPlatform platform;
  (void)saved::map_startup_result(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
