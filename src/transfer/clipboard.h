// The local clipboard as the transfers use it: text and file lists read from it and written to
// it whole, within the limits of clipboard_access.h, and its sequence number. Each call opens
// the platform's clipboard (platform/clipboard.h), does its work and closes it again before it
// returns; nothing is kept between calls. Safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "transfer/clipboard_access.h"
#include "transfer/hdrop.h"

namespace kivo::transfer {

// The clipboard's text (possibly empty), or nothing when it holds no text.
Result<std::optional<std::string>> read_clipboard_text();

// Replaces the whole content with the text: UTF-8 of at most 1,048,576 bytes, without NUL.
Result<void> write_clipboard_text(std::string_view text);

// The files on the clipboard; none when it holds no file list.
Result<std::vector<std::filesystem::path>> read_clipboard_files();

// Replaces the whole content with the 1..64 absolute paths, to be pasted as copies. When the
// copy effect cannot be written the clipboard is left empty, so that no paste can move the
// files away.
Result<void> write_clipboard_files(const std::vector<std::filesystem::path>& paths);

// A number that changes whenever the clipboard's content changes hands; 0 without a clipboard.
std::uint32_t clipboard_sequence_number();

}  // namespace kivo::transfer
