// How the clipboard's file blocks meet the X selection's file formats: a DROPFILES block and a
// text/uri-list of local file:// addresses, and the drop effect and the first line of
// x-special/gnome-copied-files ("copy" or "cut", the addresses on the following lines).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clipboard.h"

namespace kivo::platform::linux_clipboard {

// The DROPFILES block of a uri-list (lines ended by CRLF or LF, comments and blank lines left
// out); nothing when an entry is not a local file or its name is not UTF-8.
std::optional<ClipboardBlock> drop_files_of_uri_list(std::string_view list);

// The file:// addresses of a DROPFILES block; nothing when a name is not an absolute path in
// well-formed UTF-16.
std::optional<std::vector<std::string>> uris_of_drop_files(std::span<const std::uint8_t> block);

// A uri-list of the addresses, each line ended by CRLF.
std::string uri_list_text(std::span<const std::string> uris);

// The drop-effect block of an x-special/gnome-copied-files text; nothing when its first line is
// neither "copy" nor "cut".
std::optional<ClipboardBlock> drop_effect_of_copied_files(std::string_view text);

// The x-special/gnome-copied-files text of an effect and the addresses: "cut" for a move,
// "copy" for anything else.
std::string copied_files_text(std::uint32_t effect, std::span<const std::string> uris);

}  // namespace kivo::platform::linux_clipboard
