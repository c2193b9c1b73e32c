// Reading a dropped-file block (DROPFILES, clipboard.h's layout), as the clipboard holds one and
// as a native drop on the viewer hands one over: its structure checked first, then the shell's
// own reading of it compared and turned into absolute paths.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "base/result.h"

namespace kivo::transfer {

// The 0..64 absolute paths of the block, in order; an empty block is invalid. The shell's
// reading is the installed clipboard's (platform/clipboard.h), or the platform's own without one.
Result<std::vector<std::filesystem::path>> parse_hdrop(std::span<const std::uint8_t> block);

// True when one of the units is 0.
bool has_nul_unit(std::span<const char16_t> units);

}  // namespace kivo::transfer
