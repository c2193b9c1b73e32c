// Child processes on Linux: posix_spawn with close-on-exec pipes, each child leading its own
// process group.
#pragma once

#include "platform/process.h"

namespace kivo::platform {

class LinuxProcesses final : public Processes {
 public:
  std::uint32_t process_id() const override;
  std::vector<std::string> environment() const override;
  OsResult<std::unique_ptr<ChildProcess>> spawn(const SpawnRequest& request) override;
  OsResult<void> start_detached(const UniqueFd& file, const std::string& name,
                                const std::vector<std::string>& arguments,
                                std::vector<std::string> environment) override;
};

}  // namespace kivo::platform
