// The clipboard as a transfer reaches it: its files, its text, a write of either, and the
// count of its owner changes that tells a copy has happened. The program's own is the desktop's
// (clipboard.h); a test installs another for its lifetime, for instance one per side when both
// ends of a session run in one process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kivo::transfer {

struct SharingClipboard {
  // The file list on the clipboard, empty when it holds none.
  std::function<Result<std::vector<std::filesystem::path>>()> read_files;
  // The text on the clipboard, none when it holds none.
  std::function<Result<std::optional<std::string>>()> read_text;
  std::function<Result<void>(std::string_view text)> write_text;
  std::function<Result<void>(std::span<const std::filesystem::path> paths)> write_files;
  std::function<std::uint32_t()> sequence_number;
};

// The installed clipboard.
const SharingClipboard& sharing_clipboard();

// Installs clipboard for its lifetime, the previous one afterwards.
class ScopedSharingClipboard {
 public:
  explicit ScopedSharingClipboard(SharingClipboard clipboard);
  ~ScopedSharingClipboard();
  ScopedSharingClipboard(const ScopedSharingClipboard&) = delete;
  ScopedSharingClipboard& operator=(const ScopedSharingClipboard&) = delete;

 private:
  const SharingClipboard* previous_;
  SharingClipboard installed_;
};

}  // namespace kivo::transfer
