// Known folders on Linux, after the XDG base-directory rules.
#pragma once

#include "platform/folders.h"
#include "platform/normal_user.h"

namespace kivo::platform {

class LinuxKnownFolders final : public KnownFolders {
 public:
  // user gives the desktop user for downloads(); without it there is no Downloads folder.
  explicit LinuxKnownFolders(const NormalUser* user = nullptr) : user_(user) {}

  // $XDG_DATA_HOME when it is an absolute path, otherwise $HOME/.local/share; nothing when
  // neither is usable.
  std::optional<std::filesystem::path> local_app_data() const override;
  // XDG_DOWNLOAD_DIR of the desktop user's <home>/.config/user-dirs.dirs, the home being the
  // user database's (never $HOME, which is root's under pkexec or sudo); else <home>/Downloads.
  std::optional<std::filesystem::path> downloads() const override;

 private:
  const NormalUser* user_;
};

}  // namespace kivo::platform
