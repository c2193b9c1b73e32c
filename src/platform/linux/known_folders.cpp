#include "platform/linux/known_folders.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/linux/user_dirs.h"
#include "platform/protected_files.h"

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

// user-dirs.dirs is a few lines; anything larger is not one.
constexpr std::size_t user_dirs_limit = 64 * 1024;

}  // namespace

std::expected<std::optional<FileUser>, bool> LinuxKnownFolders::elevated_for() const {
  if (user_ == nullptr || !user_->elevated()) return std::nullopt;
  auto desktop = user_->desktop_user();
  if (!desktop) return std::unexpected(false);
  if (desktop->uid == 0) return std::nullopt;
  // The user's folder is made here, root's alone, before any place in it is named; one that is
  // there already but not root's alone (another owner, open to others' writing, a link) may
  // hold what someone else put there, so the user is not told and nothing of it is used.
  if (!elevated_root_.is_absolute() ||
      !open_local_data_folder(elevated_root_ / std::to_string(desktop->uid))) {
    return std::unexpected(false);
  }
  return desktop;
}

std::optional<std::filesystem::path> LinuxKnownFolders::local_app_data() const {
  const auto elevated = elevated_for();
  if (!elevated) return std::nullopt;
  if (*elevated) return elevated_root_ / std::to_string((*elevated)->uid);
  if (auto data_home = absolute_path_variable("XDG_DATA_HOME")) return data_home;
  if (auto home = absolute_path_variable("HOME")) return *home / ".local" / "share";
  return std::nullopt;
}

std::optional<std::filesystem::path> LinuxKnownFolders::profile() const {
  const auto elevated = elevated_for();
  if (!elevated) return std::nullopt;
  if (*elevated) {
    if (!(*elevated)->home.is_absolute()) return std::nullopt;
    return (*elevated)->home;
  }
  return KnownFolders::profile();
}

std::optional<std::filesystem::path> LinuxKnownFolders::downloads() const {
  if (user_ == nullptr) return std::nullopt;
  const auto user = user_->desktop_user();
  if (!user || !user->home.is_absolute()) return std::nullopt;
  const auto text = read_protected_file(user->home / ".config" / "user-dirs.dirs", user_dirs_limit);
  if (text) {
    const std::string_view view(reinterpret_cast<const char*>(text->data()), text->size());
    if (auto folder = parse_download_dir(view, user->home)) return folder;
  }
  return user->home / "Downloads";
}

}  // namespace kivo::platform
