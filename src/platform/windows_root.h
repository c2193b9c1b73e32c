// The folder standing for the Windows system drive and the system's own folders under it: the
// system folder (Windows/System32) and Program Files. The program finds every outside program
// at a fixed place under these folders; the root is fixed when the program is built.
#pragma once

#include <filesystem>
#include <optional>

namespace kivo::platform {

class WindowsRoot {
 public:
  virtual ~WindowsRoot() = default;

  // The system drive's folder; nothing when the machine has none.
  virtual std::optional<std::filesystem::path> root() const = 0;

  // <root>/Windows/System32.
  std::optional<std::filesystem::path> system_folder() const;
  // <root>/Program Files.
  std::optional<std::filesystem::path> program_files() const;
  // The 64-bit Program Files folder; on a 64-bit system the same folder as program_files().
  std::optional<std::filesystem::path> program_files_x64() const;
};

}  // namespace kivo::platform
