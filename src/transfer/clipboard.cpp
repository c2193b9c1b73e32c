/*
 * Moves text and file lists between the program and the system clipboard through the platform
 * layer. Text is read as UTF-16 units and turned into UTF-8 with surrogate and size checks, and
 * written as a Unicode text block; a file list is written as a drop-files block plus a preferred
 * drop effect of copy. Writes build their blocks before opening the clipboard and empty it before
 * putting anything on it.
 */
#include "transfer/clipboard.h"

#include <algorithm>

#include "base/text.h"
#include "base/utf16.h"
#include "platform/clipboard_blocks.h"
#include "platform/platform.h"

namespace kivo::transfer {
namespace {

using platform::ClipboardBlock;

// The text of a block's units before the first NUL unit, within the text limit.
Result<std::string> text_of_units(std::span<const char16_t> units) {
  const auto end = std::find(units.begin(), units.end(), u'\0');
  // A block with no NUL unit is refused as invalid text rather than read to its end.
  if (end == units.end()) return error_from_static(kClipboardInvalidText);
  std::string text;
  for (auto unit = units.begin(); unit != end; ++unit) {
    char32_t point = *unit;
    // A high surrogate followed by a low one joins into one code point: D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600, and the pair uses up both units.
    if (point >= 0xD800 && point <= 0xDBFF && unit + 1 != end && unit[1] >= 0xDC00 &&
        unit[1] <= 0xDFFF) {
      point = 0x10000 + ((point - 0xD800) << 10) + (static_cast<char32_t>(unit[1]) - 0xDC00);
      ++unit;
    } else if (point >= 0xD800 && point <= 0xDFFF) {
      return error_from_static(kClipboardInvalidText);
    }
    base::append_utf8(text, point);
    // The limit is checked on the UTF-8 bytes after each point, so an oversized text stops early.
    if (text.size() > kMaxClipboardText) return error_from_static(kClipboardLimitText);
  }
  return text;
}

// The UTF-16 form of an absolute path, 1..32767 units without NUL.
Result<std::u16string> path_units(const std::filesystem::path& path) {
  const std::string& native = path.native();
  // The native text must start with '/', otherwise the path is refused with the received-path
  // sentence.
  if (native.empty() || native.front() != '/') return error_from_static(kReceivedPathText);
  auto units = platform::utf16_of_utf8(native);
  if (!units || units->empty() || units->size() > kMaxPathUnits || has_nul_unit(*units)) {
    return error_from_static(kClipboardInvalidText);
  }
  return std::move(*units);
}

Result<ClipboardBlock> file_list_block(const std::vector<std::filesystem::path>& paths) {
  if (paths.empty() || paths.size() > kMaxClipboardFiles) {
    return error_from_static(kClipboardCountText);
  }
  std::vector<std::u16string> names;
  // Size in bytes: the header, then for each name its units at 2 bytes each plus a NUL unit.
  std::size_t size = platform::kDropFilesHeaderSize;
  for (const auto& path : paths) {
    auto units = path_units(path);
    if (!units) return std::unexpected(units.error());
    // Adds 4 bytes for this name's NUL and the NUL that ends the list, so the block is known to
    // fit if this name turns out to be the last.
    if (size + units->size() * 2 + 4 > kMaxClipboardBlock) {
      return error_from_static(kClipboardLimitText);
    }
    size += units->size() * 2 + 2;
    names.push_back(std::move(*units));
  }
  return global_block_from_bytes(platform::drop_files_block(names));
}

}  // namespace

Result<std::optional<std::string>> read_clipboard_text() {
  auto clipboard = open_clipboard_retry();
  if (!clipboard) return std::unexpected(clipboard.error());
  const auto present = (*clipboard)->has_format(platform::kUnicodeTextFormat);
  if (!present) return std::unexpected(clipboard_fault_text(present.error()));
  // No text format on the clipboard is no error: the result is empty.
  if (!*present) return std::nullopt;
  const auto block = (*clipboard)->get(platform::kUnicodeTextFormat);
  if (!block) return std::unexpected(clipboard_fault_text(block.error()));
  const auto locked = lock_global_block(*block, kMaxTextBlock);
  if (!locked) return std::unexpected(locked.error());
  const auto units = base::utf16le_units(*locked);
  // At least one 2-byte unit is needed, and utf16le_units must accept the bytes.
  if (locked->size() < 2 || !units) return error_from_static(kClipboardInvalidText);
  return text_of_units(*units);
}

Result<void> write_clipboard_text(std::string_view text) {
  if (text.size() > kMaxClipboardText) return error_from_static(kClipboardLimitText);
  if (text.find('\0') != std::string_view::npos) return error_from_static(kClipboardNulText);
  auto units = platform::unicode_text_block(text);
  if (!units) return error_from_static(kClipboardInvalidText);
  auto block = global_block_from_bytes(std::move(*units));
  if (!block) return std::unexpected(block.error());
  auto clipboard = open_clipboard_retry();
  if (!clipboard) return std::unexpected(clipboard.error());
  // The clipboard is emptied first and put runs only if that succeeded; a failure of either gives
  // the access sentence.
  if (!(*clipboard)->empty() ||
      !(*clipboard)->put(platform::kUnicodeTextFormat, std::move(*block))) {
    return error_from_static(kClipboardAccessText);
  }
  return {};
}

Result<std::vector<std::filesystem::path>> read_clipboard_files() {
  auto clipboard = open_clipboard_retry();
  if (!clipboard) return std::unexpected(clipboard.error());
  const auto present = (*clipboard)->has_format(platform::kDropFilesFormat);
  if (!present) return std::unexpected(clipboard_fault_text(present.error()));
  // No file list on the clipboard gives an empty list, not a failure.
  if (!*present) return std::vector<std::filesystem::path>{};
  const auto block = (*clipboard)->get(platform::kDropFilesFormat);
  if (!block) return std::unexpected(clipboard_fault_text(block.error()));
  return parse_hdrop(*block);
}

Result<void> write_clipboard_files(const std::vector<std::filesystem::path>& paths) {
  auto files = file_list_block(paths);
  if (!files) return std::unexpected(files.error());
  platform::Clipboard* installed = platform::current().clipboard;
  // 0 stands for no format: either no clipboard is installed or the name could not be registered.
  const platform::ClipboardFormat effect_format =
      installed != nullptr ? installed->register_format(platform::kPreferredDropEffectName) : 0;
  if (effect_format == 0) return error_from_static(kClipboardAccessText);
  auto effect = global_block_from_bytes(platform::drop_effect_block(platform::kDropEffectCopy));
  if (!effect) return std::unexpected(effect.error());
  auto clipboard = open_clipboard_retry();
  if (!clipboard) return std::unexpected(clipboard.error());
  if (!(*clipboard)->empty() || !(*clipboard)->put(platform::kDropFilesFormat, std::move(*files))) {
    return error_from_static(kClipboardAccessText);
  }
  if (!(*clipboard)->put(effect_format, std::move(*effect))) {
    // A paste without the copy effect may move the files, which the caller removes on this
    // failure: the list does not stay behind.
    (void)(*clipboard)->empty();
    return error_from_static(kClipboardAccessText);
  }
  return {};
}

std::uint32_t clipboard_sequence_number() {
  platform::Clipboard* clipboard = platform::current().clipboard;
  // 0 when no clipboard is installed.
  return clipboard != nullptr ? clipboard->sequence_number() : 0;
}

}  // namespace kivo::transfer
