// Processes whose detached start only records: the bytes read through the given descriptor, the
// name and the arguments of each start, answered as started or with the error number set.
// Spawning children is refused (ENOSYS).
#pragma once

#include <string>
#include <vector>

#include "platform/process.h"

namespace kivo::test_support {

class RecordingStarts final : public platform::Processes {
 public:
  struct Start {
    std::string bytes;
    std::string name;
    std::vector<std::string> arguments;
  };

  std::uint32_t process_id() const override { return 1; }
  std::vector<std::string> environment() const override { return {"PATH=/usr/bin"}; }
  platform::OsResult<std::unique_ptr<platform::ChildProcess>> spawn(
      const platform::SpawnRequest& request) override;
  platform::OsResult<void> start_detached(const platform::UniqueFd& file, const std::string& name,
                                          const std::vector<std::string>& arguments,
                                          std::vector<std::string> environment) override;

  std::vector<Start> starts;
  // Not 0: every start fails with this error number (after recording).
  int error = 0;
};

}  // namespace kivo::test_support
