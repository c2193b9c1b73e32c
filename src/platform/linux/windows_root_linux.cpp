#include "platform/linux/windows_root_linux.h"

#include <utility>

#include "kivo/build_config.h"

namespace kivo::platform {

LinuxWindowsRoot::LinuxWindowsRoot() : root_(build::windows_root) {}

LinuxWindowsRoot::LinuxWindowsRoot(std::filesystem::path root) : root_(std::move(root)) {}

}  // namespace kivo::platform
