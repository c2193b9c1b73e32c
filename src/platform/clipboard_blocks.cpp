/*
 * Builds and reads the byte blocks of the clipboard and of file drops: NUL-ended UTF-16LE text,
 * DROPFILES name lists and the 4-byte drop effect. Text goes from UTF-8 to code points
 * (base::decode_utf8), then to UTF-16 units in utf16_of_utf8, then to little-endian bytes in
 * append_utf16le. drop_files_block reuses that path for each name. put_u32 and block_u32 are the
 * shared little-endian header accessors, and shell_drop_name leaves every bounds check to
 * shell_drop_names.
 */
#include "platform/clipboard_blocks.h"

#include <algorithm>

#include "base/text.h"
#include "base/utf16.h"

namespace kivo::platform {

// Least significant byte first: 0x12345678 is stored as 78 56 34 12.
void put_u32(ClipboardBlock& block, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) block[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t block_u32(std::span<const std::uint8_t> block, std::size_t at) {
  return static_cast<std::uint32_t>(block[at]) | static_cast<std::uint32_t>(block[at + 1]) << 8 |
         static_cast<std::uint32_t>(block[at + 2]) << 16 |
         static_cast<std::uint32_t>(block[at + 3]) << 24;
}

std::optional<std::u16string> utf16_of_utf8(std::string_view text) {
  const auto points = base::decode_utf8(text);
  if (!points) return std::nullopt;
  std::u16string units;
  units.reserve(points->size());
  for (const char32_t c : *points) {
    // A code point above the BMP becomes a surrogate pair. For 0x1F600, subtracting 0x10000 gives
    // 0xF600; its top ten bits, 0x3D, give 0xD83D and its low ten bits, 0x200, give 0xDE00.
    if (c >= 0x10000) {
      units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(c));
    }
  }
  return units;
}

void append_utf16le(ClipboardBlock& block, std::u16string_view units) {
  block.reserve(block.size() + units.size() * 2);
  for (const char16_t unit : units) {
    block.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    block.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
}

std::optional<ClipboardBlock> unicode_text_block(std::string_view text) {
  auto units = utf16_of_utf8(text);
  if (!units) return std::nullopt;
  // text_of_unicode_block looks for this terminating unit when it reads the block back.
  units->push_back(u'\0');
  ClipboardBlock block;
  append_utf16le(block, *units);
  return block;
}

std::optional<std::string> text_of_unicode_block(std::span<const std::uint8_t> block) {
  const auto units = base::utf16le_units(block);
  if (!units) return std::nullopt;
  const auto end = std::find(units->begin(), units->end(), u'\0');
  if (end == units->end()) return std::nullopt;
  return base::utf8_of_utf16(std::span(units->begin(), end));
}

ClipboardBlock drop_files_block(std::span<const std::u16string> names) {
  ClipboardBlock block(kDropFilesHeaderSize, 0);
  put_u32(block, 0, kDropFilesHeaderSize);
  // The u32 at byte 16 is the wide flag, which shell_drop_names reads to choose 2-byte units.
  put_u32(block, 16, 1);
  for (const auto& name : names) {
    append_utf16le(block, name);
    append_utf16le(block, std::u16string_view(u"\0", 1));
  }
  // The list ends with one more NUL unit; a list without names is two, as its readers take it.
  if (names.empty()) append_utf16le(block, std::u16string_view(u"\0", 1));
  // For the single name "a", the block is 20 header bytes, 4 bytes for 'a' and its NUL, and 2
  // bytes for this final NUL: 26 bytes.
  append_utf16le(block, std::u16string_view(u"\0", 1));
  return block;
}

std::vector<std::u16string> shell_drop_names(std::span<const std::uint8_t> block) {
  std::vector<std::u16string> names;
  if (block.size() < kDropFilesHeaderSize) return names;
  const std::uint32_t offset = block_u32(block, 0);
  // The list must start inside the block and past the header.
  if (offset < kDropFilesHeaderSize || offset >= block.size()) return names;
  const bool wide = block_u32(block, 16) != 0;
  const std::size_t step = wide ? 2 : 1;
  std::u16string name;
  // Requiring at + step <= size keeps a trailing odd byte of a wide list from being read.
  for (std::size_t at = offset; at + step <= block.size(); at += step) {
    const char16_t unit = wide ? static_cast<char16_t>(block[at] | block[at + 1] << 8)
                               : static_cast<char16_t>(block[at]);
    if (unit != u'\0') {
      name.push_back(unit);
      continue;
    }
    // An empty name, that is two NUL units in a row, ends the list; a name that the block's end
    // cuts off before its NUL is never pushed.
    if (name.empty()) break;
    names.push_back(std::move(name));
    name.clear();
  }
  return names;
}

std::optional<std::u16string> shell_drop_name(std::span<const std::uint8_t> block,
                                              std::uint32_t index) {
  auto names = shell_drop_names(block);
  if (index >= names.size()) return std::nullopt;
  return std::move(names[index]);
}

ClipboardBlock drop_effect_block(std::uint32_t effect) {
  ClipboardBlock block(4, 0);
  put_u32(block, 0, effect);
  return block;
}

std::optional<std::uint32_t> drop_effect_of_block(std::span<const std::uint8_t> block) {
  if (block.size() != 4) return std::nullopt;
  return block_u32(block, 0);
}

}  // namespace kivo::platform
