/*
 * Builds the system's folders by joining fixed relative paths onto the root that the subclass
 * reports.
 */
#include "platform/windows_root.h"

namespace kivo::platform {
namespace {

std::optional<std::filesystem::path> under_root(const WindowsRoot& windows,
                                                const std::filesystem::path& relative) {
  auto root = windows.root();
  // An empty root counts as none; joining onto it would give a path relative to the working
  // directory.
  if (!root || root->empty()) return std::nullopt;
  return *root / relative;
}

}  // namespace

std::optional<std::filesystem::path> WindowsRoot::system_folder() const {
  return under_root(*this, "Windows/System32");
}

std::optional<std::filesystem::path> WindowsRoot::program_files() const {
  return under_root(*this, "Program Files");
}

std::optional<std::filesystem::path> WindowsRoot::program_files_x64() const {
  return under_root(*this, "Program Files");
}

}  // namespace kivo::platform
