// Known folders on Linux, after the XDG base-directory rules.
#pragma once

#include <expected>

#include "kivo/build_config.h"
#include "platform/folders.h"
#include "platform/normal_user.h"

namespace kivo::platform {

// Elevated (through pkexec or sudo) the process's environment is root's, shared by every desktop
// user, while Windows keeps the user's own profile under elevation. So an elevated process keeps
// each desktop user's local application data in a folder of that user's own under a root-owned
// root, <elevated_root>/<uid>, which no user can change, and takes the profile from that user's
// entry in the user database. Root's own session (no other desktop user named) keeps root's.
// The per-user folder is made (0700, root's) and checked by open_local_data_folder
// (protected_files.h) whenever a place of that user is asked for: one that is not root's alone
// leaves the desktop user unknown, with no local application data and no profile.
class LinuxKnownFolders final : public KnownFolders {
 public:
  // user gives the desktop user and whether the process is elevated; without it the folders come
  // from the environment and there is no Downloads folder.
  explicit LinuxKnownFolders(const NormalUser* user = nullptr,
                             std::filesystem::path elevated_root = build::user_data_root)
      : user_(user), elevated_root_(std::move(elevated_root)) {}

  // Elevated for a desktop user other than root: <elevated_root>/<uid> (nothing when the desktop
  // user cannot be told). Otherwise $XDG_DATA_HOME when it is an absolute path, else
  // $HOME/.local/share; nothing when neither is usable.
  std::optional<std::filesystem::path> local_app_data() const override;
  // Elevated for a desktop user other than root: that user's home from the user database
  // (nothing when the desktop user cannot be told); otherwise $HOME.
  std::optional<std::filesystem::path> profile() const override;
  // XDG_DOWNLOAD_DIR of the desktop user's <home>/.config/user-dirs.dirs, the home being the
  // user database's (never $HOME, which is root's under pkexec or sudo); else <home>/Downloads.
  std::optional<std::filesystem::path> downloads() const override;

 private:
  // The desktop user whose places an elevated process keeps: nothing when the process is not
  // elevated or serves root itself; std::unexpected when it is elevated for a user it cannot tell.
  std::expected<std::optional<FileUser>, bool> elevated_for() const;

  const NormalUser* user_;
  std::filesystem::path elevated_root_;
};

}  // namespace kivo::platform
