/*
 * Validates a dropped-file block in two independent ways and returns its paths only when they
 * agree. parse_hdrop walks the locked copy of the block itself: it takes the list's offset,
 * decodes the units as wide or narrow according to the header field at byte 16, and counts the
 * NUL-terminated names. It then takes a second reading from the installed clipboard, or from the
 * platform without one, and compares the counts. Each of those names is checked for length,
 * embedded NULs, UTF-8 conversion and a leading '/' before it becomes a path.
 */
#include "transfer/hdrop.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include "base/utf16.h"
#include "platform/clipboard.h"
#include "platform/clipboard_blocks.h"
#include "platform/platform.h"
#include "transfer/clipboard_access.h"

namespace kivo::transfer {
namespace {

// The list's units: UTF-16LE, or one byte each for a narrow list.
Result<std::u16string> list_units(std::span<const std::uint8_t> block) {
  // The smallest accepted block is the header plus two bytes, room for the two terminating units
  // of an empty narrow list.
  constexpr std::size_t kMinBlock = platform::kDropFilesHeaderSize + 2;
  if (block.size() < kMinBlock) return error_from_static(kClipboardInvalidText);
  const std::uint32_t offset = platform::block_u32(block, 0);
  // The first u32 is the list's offset; it must lie past the header and inside the block, so the
  // subspan below is never empty.
  if (offset < platform::kDropFilesHeaderSize || offset >= block.size()) {
    return error_from_static(kClipboardInvalidText);
  }
  const auto list = block.subspan(offset);
  std::u16string units;
  // A non-zero u32 at byte 16 selects the wide form, which needs an even offset and a successful
  // UTF-16LE decoding; otherwise each byte becomes one unit unchanged.
  if (platform::block_u32(block, 16) != 0) {
    const auto wide = base::utf16le_units(list);
    if (offset % 2 != 0 || !wide) return error_from_static(kClipboardInvalidText);
    units.assign(wide->begin(), wide->end());
  } else {
    units.assign(list.begin(), list.end());
  }
  // Fewer than two units cannot hold the list's double NUL ending.
  if (units.size() < 2) return error_from_static(kClipboardInvalidText);
  return units;
}

// How many names the list holds, walked from its start to the ending NUL unit.
Result<std::size_t> count_names(std::u16string_view units) {
  std::size_t count = 0;
  std::size_t at = 0;
  while (true) {
    // Running off the end before an empty name means the list lacks its terminating NUL unit.
    if (at >= units.size()) return error_from_static(kClipboardInvalidText);
    if (units[at] == u'\0') break;
    // Example: for the units "a\0bc\0\0", the name at 0 ends at 1 (count 1, at 2), "bc" ends at 4
    // (count 2, at 5), and units[5] is NUL, so the result is 2.
    const std::size_t end = units.find(u'\0', at);
    if (end == std::u16string_view::npos) return error_from_static(kClipboardInvalidText);
    // A name longer than kMaxPathUnits, or any name beyond kMaxClipboardFiles, gives the limit
    // sentence rather than the invalid one.
    if (end - at > kMaxPathUnits || count == kMaxClipboardFiles) {
      return error_from_static(kClipboardLimitText);
    }
    ++count;
    at = end + 1;
  }
  // A list without names is exactly two NUL units.
  if (count == 0 && units[1] != u'\0') return error_from_static(kClipboardInvalidText);
  return count;
}

// A count and a per-index name reader taken from one source; the reader returns nothing when that
// source cannot produce the index.
struct ShellReading {
  std::uint32_t count = 0;
  std::function<std::optional<std::u16string>(std::uint32_t)> name;
};

ShellReading shell_reading(std::span<const std::uint8_t> block) {
  // An installed clipboard takes precedence over the platform's own reading.
  if (platform::Clipboard* clipboard = platform::current().clipboard) {
    return {clipboard->drop_count(block),
            [clipboard, block](std::uint32_t index) { return clipboard->drop_name(block, index); }};
  }
  // The platform's count is the size of its full name list, narrowed to u32.
  return {static_cast<std::uint32_t>(platform::shell_drop_names(block).size()),
          [block](std::uint32_t index) { return platform::shell_drop_name(block, index); }};
}

}  // namespace

Result<std::vector<std::filesystem::path>> parse_hdrop(std::span<const std::uint8_t> block) {
  // The structural checks read the locked copy, bounded by kMaxClipboardBlock, while the shell
  // reading below is given the original block.
  const auto locked = lock_global_block(block, kMaxClipboardBlock);
  if (!locked) return std::unexpected(locked.error());
  const auto units = list_units(*locked);
  if (!units) return std::unexpected(units.error());
  const auto count = count_names(*units);
  if (!count) return std::unexpected(count.error());

  const ShellReading shell = shell_reading(block);
  // The shell's count must equal the count from the structural walk.
  if (shell.count != *count || shell.count > kMaxClipboardFiles) {
    return error_from_static(kClipboardInvalidText);
  }
  std::vector<std::filesystem::path> paths;
  for (std::uint32_t index = 0; index < shell.count; ++index) {
    const auto name = shell.name(index);
    if (!name) return error_from_static(kClipboardInvalidText);
    // An empty or over-long name is reported as a limit, not as invalid data.
    if (name->empty() || name->size() > kMaxPathUnits)
      return error_from_static(kClipboardLimitText);
    if (has_nul_unit(*name)) return error_from_static(kClipboardInvalidText);
    auto path = base::utf8_of_utf16(*name);
    if (!path) return error_from_static(kClipboardInvalidText);
    // Only names that start with '/' are accepted.
    if (path->front() != '/') return error_from_static(kCopiedPathText);
    paths.emplace_back(std::move(*path));
  }
  return paths;
}

bool has_nul_unit(std::span<const char16_t> units) {
  return std::find(units.begin(), units.end(), u'\0') != units.end();
}

}  // namespace kivo::transfer
