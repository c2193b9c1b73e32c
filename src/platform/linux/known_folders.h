// Known folders on Linux, after the XDG base-directory rules.
#pragma once

#include "platform/folders.h"

namespace kivo::platform {

class LinuxKnownFolders final : public KnownFolders {
 public:
  // $XDG_DATA_HOME when it is an absolute path, otherwise $HOME/.local/share; nothing when
  // neither is usable.
  std::optional<std::filesystem::path> local_app_data() const override;
};

}  // namespace kivo::platform
