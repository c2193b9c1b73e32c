/*
 * Finds the download folder named in the text of a user-dirs.dirs file. parse_download_dir walks
 * the text line by line and keeps only lines that start with the download key after leading
 * blanks. quoted_value unquotes each such value, and folder_of maps it to a path. Each usable line
 * overwrites the earlier result, so the last one wins.
 */
#include "platform/linux/user_dirs.h"

#include <string>

namespace kivo::platform {
namespace {

constexpr std::string_view download_key = "XDG_DOWNLOAD_DIR=";

std::string_view skip_blanks(std::string_view text) {
  // The carriage return counts as a blank, so lines ending in CRLF still parse.
  const auto first = text.find_first_not_of(" \t\r");
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

// The quoted value that begins text, unescaped; nothing when it is not one closed quote
// followed by blanks alone.
std::optional<std::string> quoted_value(std::string_view text) {
  if (text.empty() || text.front() != '"') return std::nullopt;
  std::string value;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      // A backslash as the last character leaves the quote open, which rejects the line.
      if (++i == text.size()) return std::nullopt;
      value.push_back(text[i]);
    } else if (c == '"') {
      // Anything but blanks after the closing quote rejects the line, including a trailing "#
      // note".
      if (!skip_blanks(text.substr(i + 1)).empty()) return std::nullopt;
      return value;
    } else {
      value.push_back(c);
    }
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> folder_of(const std::string& value,
                                               const std::filesystem::path& home) {
  // A NUL inside the value rejects the line rather than cutting the path short.
  if (value.find('\0') != std::string::npos) return std::nullopt;
  constexpr std::string_view home_word = "$HOME";
  if (value == home_word) return home;
  if (value.starts_with(std::string(home_word) + "/")) {
    // relative_path drops leading slashes, so "$HOME//Downloads" becomes home/"Downloads" rather
    // than "/Downloads".
    return home / std::filesystem::path(value.substr(home_word.size() + 1)).relative_path();
  }
  if (value.starts_with('/')) return std::filesystem::path(value);
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> parse_download_dir(std::string_view text,
                                                        const std::filesystem::path& home) {
  std::optional<std::filesystem::path> found;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = skip_blanks(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Comment lines starting with '#' never match the key and are skipped.
    if (!line.starts_with(download_key)) continue;
    const auto value = quoted_value(line.substr(download_key.size()));
    if (!value) continue;
    if (auto folder = folder_of(*value, home)) found = std::move(folder);
  }
  return found;
}

}  // namespace kivo::platform
