// Administrator rights on Linux: the program is elevated when its effective user is root.
//
// There is no prompt to show for a program started by an elevated program: "runas" starts the
// program directly, as the program's own child, with the program's cleaned environment, its
// standard streams on the null device (nobody reads a hidden program's output), and the
// parameter text split into arguments by the system's command-line rules
// (windows_command_line.h). A program that is not elevated cannot grant rights it lacks: the
// request is denied with the system's access-denied code (5). A start failure gives the system
// code for its cause: 2 for a missing program, 3 for a missing folder, 5 for a denied one, 193
// for a file that is not a program, 31 for any other.
#pragma once

#include "platform/elevation.h"

namespace kivo::platform {

class LinuxElevation final : public Elevation {
 public:
  explicit LinuxElevation(Processes& processes) : processes_(processes) {}

  bool is_elevated() const override;
  std::expected<std::unique_ptr<ChildProcess>, std::uint32_t> run_as_administrator(
      const std::filesystem::path& program, std::string_view parameters,
      const std::filesystem::path& directory) override;

 private:
  Processes& processes_;
};

}  // namespace kivo::platform
