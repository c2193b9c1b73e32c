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
//
// The program itself is started again elevated through pkexec (polkit's prompt), as
// `pkexec /usr/bin/env [DISPLAY=…] [XAUTHORITY=…] <program> <parameters…>` so that the elevated
// copy finds the user's display. The launch counts as handed over once the program itself runs
// (its command line starts with the program's path), or once pkexec ended with a code that is not
// its own; pkexec's own codes are 126 (the user dismissed the prompt: elevation_error_cancelled)
// and 127 (not authorised: 5). A missing pkexec gives 2. The started copy is never waited for.
#pragma once

#include <utility>

#include "platform/elevation.h"

namespace kivo::platform {

class LinuxElevation final : public Elevation {
 public:
  explicit LinuxElevation(Processes& processes) : processes_(processes) {}
  // With another pkexec in place of the system's (for tests).
  LinuxElevation(Processes& processes, std::filesystem::path pkexec)
      : processes_(processes), pkexec_(std::move(pkexec)) {}

  bool is_elevated() const override;
  std::expected<std::unique_ptr<ChildProcess>, std::uint32_t> run_as_administrator(
      const std::filesystem::path& program, std::string_view parameters,
      const std::filesystem::path& directory) override;
  std::expected<std::unique_ptr<ChildProcess>, std::uint32_t> run_checked_as_administrator(
      const std::filesystem::path& program, int program_descriptor, std::string_view parameters,
      const std::filesystem::path& directory) override;
  std::optional<std::filesystem::path> current_executable() const override;
  std::expected<void, std::uint32_t> relaunch_elevated(
      const std::filesystem::path& program, std::string_view parameters,
      const std::filesystem::path& directory) override;

 private:
  Processes& processes_;
  std::filesystem::path pkexec_ = "/usr/bin/pkexec";
};

}  // namespace kivo::platform
