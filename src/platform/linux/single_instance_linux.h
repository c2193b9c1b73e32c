// The instance lock on Linux: flock on "Vimbo.Client.<key>.lock" (0600, links refused) in the
// user's runtime folder ($XDG_RUNTIME_DIR when it is a folder of the effective user closed to
// others, not a link), else in the private folder KivoUSB/run of the local application data. The
// holder listens on the Unix socket "Vimbo.Client.Resident.v1.<key>.sock" beside it (a file left
// by an earlier holder is replaced only under the lock); a request counts when its peer has the
// listener's effective user id, and other peers are closed unread. A second start sends one byte
// and answers another_instance, also when nothing listens.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/folders.h"
#include "platform/single_instance.h"

namespace kivo::platform {

class LinuxInstanceLocks final : public InstanceLocks {
 public:
  // The folder is chosen at each claim: runtime_folder when usable, else the private folder
  // under local_app_data. The first form takes the process's own XDG_RUNTIME_DIR and the local
  // application data of folders (under elevation the desktop user's, see known_folders.h).
  explicit LinuxInstanceLocks(const KnownFolders* folders);
  LinuxInstanceLocks(std::optional<std::filesystem::path> runtime_folder,
                     std::optional<std::filesystem::path> local_app_data);

  std::expected<std::shared_ptr<void>, InstanceRefusal> claim(
      std::string_view key, std::function<void()> on_show) override;

 private:
  bool fixed_ = false;
  const KnownFolders* folders_ = nullptr;
  std::optional<std::filesystem::path> runtime_folder_;
  std::optional<std::filesystem::path> local_app_data_;
};

}  // namespace kivo::platform
