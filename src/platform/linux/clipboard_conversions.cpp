#include "platform/linux/clipboard_conversions.h"

#include <glib.h>

#include <memory>

#include "base/utf16.h"
#include "platform/clipboard_blocks.h"

namespace kivo::platform::linux_clipboard {
namespace {

struct GFree {
  void operator()(gpointer data) const noexcept { g_free(data); }
};
using GText = std::unique_ptr<char, GFree>;

// The lines of a text, each without its LF or CRLF ending.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The local file an address names, or nothing for any other address.
std::optional<std::string> local_file_of(std::string_view uri) {
  const std::string owned(uri);
  char* host = nullptr;
  const GText file(g_filename_from_uri(owned.c_str(), &host, nullptr));
  const GText host_owner(host);
  if (file == nullptr) return std::nullopt;
  if (host != nullptr && std::string_view(host) != "localhost") return std::nullopt;
  return std::string(file.get());
}

}  // namespace

std::optional<ClipboardBlock> drop_files_of_uri_list(std::string_view list) {
  std::vector<std::u16string> names;
  for (const auto line : lines_of(list)) {
    if (line.empty() || line.front() == '#') continue;
    const auto file = local_file_of(line);
    if (!file) return std::nullopt;
    auto units = utf16_of_utf8(*file);
    if (!units) return std::nullopt;
    names.push_back(std::move(*units));
  }
  return drop_files_block(names);
}

std::optional<std::vector<std::string>> uris_of_drop_files(std::span<const std::uint8_t> block) {
  std::vector<std::string> uris;
  for (const auto& name : shell_drop_names(block)) {
    const auto path = base::utf8_of_utf16(name);
    if (!path || path->empty() || path->front() != '/') return std::nullopt;
    const GText uri(g_filename_to_uri(path->c_str(), nullptr, nullptr));
    if (uri == nullptr) return std::nullopt;
    uris.emplace_back(uri.get());
  }
  return uris;
}

std::string uri_list_text(std::span<const std::string> uris) {
  std::string text;
  for (const auto& uri : uris) text += uri + "\r\n";
  return text;
}

std::optional<ClipboardBlock> drop_effect_of_copied_files(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.empty()) return std::nullopt;
  if (lines.front() == "copy") return drop_effect_block(kDropEffectCopy);
  if (lines.front() == "cut") return drop_effect_block(kDropEffectMove);
  return std::nullopt;
}

std::string copied_files_text(std::uint32_t effect, std::span<const std::string> uris) {
  std::string text = effect == kDropEffectMove ? "cut" : "copy";
  for (const auto& uri : uris) text += "\n" + uri;
  return text;
}

}  // namespace kivo::platform::linux_clipboard
