// The Windows root on Linux: the folder fixed by the build (kivo::build::windows_root), or, for
// tests, a folder given by the code that builds the platform. Nothing read at run time (no
// environment variable, no file) moves it.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/windows_root.h"

namespace kivo::platform {

class LinuxWindowsRoot final : public WindowsRoot {
 public:
  // The build's root.
  LinuxWindowsRoot();
  explicit LinuxWindowsRoot(std::filesystem::path root);

  std::optional<std::filesystem::path> root() const override { return root_; }

 private:
  std::filesystem::path root_;
};

}  // namespace kivo::platform
