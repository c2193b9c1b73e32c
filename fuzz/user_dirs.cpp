// The download folder line of a user's user-dirs.dirs.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/linux/user_dirs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)kivo::platform::parse_download_dir(text, "/home/ana");
  return 0;
}
