// What another X application offers on the CLIPBOARD selection, as the Linux clipboard turns it
// into blocks: a uri-list, copied files, UTF-8 text; and a block the program puts, turned back
// into addresses.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/clipboard_blocks.h"
#include "platform/linux/clipboard_conversions.h"

using namespace kivo::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::span<const std::uint8_t> bytes(data, size);
  if (const auto block = linux_clipboard::drop_files_of_uri_list(text)) {
    (void)linux_clipboard::uris_of_drop_files(*block);
  }
  (void)linux_clipboard::drop_effect_of_copied_files(text);
  (void)linux_clipboard::uris_of_drop_files(bytes);
  (void)unicode_text_block(text);
  (void)text_of_unicode_block(bytes);
  return 0;
}
