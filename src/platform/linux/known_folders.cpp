#include "platform/linux/known_folders.h"

#include <cstdlib>

namespace kivo::platform {
namespace {

// An environment variable holding an absolute path; relative ones are ignored, as the XDG rules
// ask, so the program never resolves its files against whatever the working folder is.
std::optional<std::filesystem::path> absolute_path_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace

std::optional<std::filesystem::path> LinuxKnownFolders::local_app_data() const {
  if (auto data_home = absolute_path_variable("XDG_DATA_HOME")) return data_home;
  if (auto home = absolute_path_variable("HOME")) return *home / ".local" / "share";
  return std::nullopt;
}

}  // namespace kivo::platform
