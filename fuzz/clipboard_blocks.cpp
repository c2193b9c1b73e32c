// Clipboard blocks as another application leaves them: the input is read as a dropped-file
// block (directly, and as the clipboard's file list) and as the clipboard's text block.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/fake_clipboard.h"
#include "transfer/clipboard.h"

using namespace kivo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static test_support::FakeClipboardPlatform installed;
  const std::vector<std::uint8_t> block(data, data + size);
  (void)transfer::parse_hdrop(block);
  installed.clipboard.set_content({{platform::kDropFilesFormat, block}});
  (void)transfer::read_clipboard_files();
  installed.clipboard.set_content({{platform::kUnicodeTextFormat, block}});
  (void)transfer::read_clipboard_text();
  return 0;
}
