// The layouts of the clipboard's blocks (clipboard.h), for the platform edges that make and read
// them: NUL-ended UTF-16LE text; the DROPFILES block (a 20-byte header whose first u32 is the
// offset of the name list and whose fifth says the names are UTF-16LE, then each name with a NUL
// unit and one more NUL unit at the end); the 4-byte drop effect; and the shell's own lenient
// reading of a DROPFILES block, which never reads past the block.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clipboard.h"

namespace kivo::platform {

inline constexpr std::size_t kDropFilesHeaderSize = 20;

// The UTF-16 units of a well-formed UTF-8 text; nothing for any other.
std::optional<std::u16string> utf16_of_utf8(std::string_view text);

// The little-endian bytes of the units.
void append_utf16le(ClipboardBlock& block, std::u16string_view units);

// The text block of a well-formed UTF-8 text: its units and one NUL unit. Nothing for any other
// text.
std::optional<ClipboardBlock> unicode_text_block(std::string_view text);
// The UTF-8 text of a text block up to its first NUL unit; nothing for an odd size, a block
// without a NUL unit or an unpaired surrogate.
std::optional<std::string> text_of_unicode_block(std::span<const std::uint8_t> block);

// The DROPFILES block of the names, wide, in order (the caller bounds their number and size).
ClipboardBlock drop_files_block(std::span<const std::u16string> names);

// The little-endian u32 at a byte offset; the caller makes sure the block holds it.
std::uint32_t block_u32(std::span<const std::uint8_t> block, std::size_t at);

// Writes a little-endian u32 at a byte offset; the caller makes sure the block holds it.
void put_u32(ClipboardBlock& block, std::size_t at, std::uint32_t value);

// The shell's reading: the names found from the list's offset up to the first empty one, read as
// UTF-16LE or as single bytes by the header's flag; a name cut off by the block's end is not
// counted.
std::vector<std::u16string> shell_drop_names(std::span<const std::uint8_t> block);
// One of them; nothing for an index past the end.
std::optional<std::u16string> shell_drop_name(std::span<const std::uint8_t> block,
                                              std::uint32_t index);

ClipboardBlock drop_effect_block(std::uint32_t effect);
// The effect of a 4-byte block; nothing for any other size.
std::optional<std::uint32_t> drop_effect_of_block(std::span<const std::uint8_t> block);

}  // namespace kivo::platform
