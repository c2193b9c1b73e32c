// The user's download folder as xdg-user-dirs records it in user-dirs.dirs: shell-style lines
// XDG_DOWNLOAD_DIR="$HOME/Downloads" or XDG_DOWNLOAD_DIR="/absolute/path", with backslash
// escapes inside the quotes and '#' comments. The last well-formed line wins.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace kivo::platform {

// The download folder that text names for a user whose home is home; nothing when no line
// names one in a usable form (a relative path, an unterminated quote, trailing text, a NUL).
std::optional<std::filesystem::path> parse_download_dir(std::string_view text,
                                                        const std::filesystem::path& home);

}  // namespace kivo::platform
