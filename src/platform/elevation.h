// Administrator rights: whether the program has them, and starting another program through the
// system's elevation prompt (the shell's "runas" verb), hidden.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/process.h"

namespace kivo::platform {

// The user declined the elevation prompt.
inline constexpr std::uint32_t elevation_error_cancelled = 1223;
// The system offers no way to start the program again with administrator rights.
inline constexpr std::uint32_t elevation_error_not_supported = 50;

class Elevation {
 public:
  virtual ~Elevation() = default;

  // True when the program runs with administrator rights.
  virtual bool is_elevated() const = 0;

  // Starts program with administrator rights, without a window, in the folder `directory`.
  // parameters is one command-line text, quoted as the system's command lines are. The started
  // process (null when the system started it but gave no handle to follow it), or the system's
  // error code (elevation_error_cancelled when the user declined).
  virtual std::expected<std::unique_ptr<ChildProcess>, std::uint32_t> run_as_administrator(
      const std::filesystem::path& program, std::string_view parameters,
      const std::filesystem::path& directory) = 0;

  // The same for a program held open at program_descriptor (the file a trust check read): where
  // the system can, the started process runs that file, whatever program's path names by then.
  virtual std::expected<std::unique_ptr<ChildProcess>, std::uint32_t> run_checked_as_administrator(
      const std::filesystem::path& program, int program_descriptor, std::string_view parameters,
      const std::filesystem::path& directory) {
    (void)program_descriptor;
    return run_as_administrator(program, parameters, directory);
  }

  // The file of the running program; nothing when the system cannot tell.
  virtual std::optional<std::filesystem::path> current_executable() const { return std::nullopt; }

  // Starts `program` again, with a normal window, through the system's elevation prompt, with
  // the parameter text (quoted as the system's command lines are) in the folder `directory`.
  // Returns once the prompt has handed the launch over to the new process, without waiting for
  // that process; or the system's error code (elevation_error_cancelled when the user refused
  // the prompt).
  virtual std::expected<void, std::uint32_t> relaunch_elevated(
      const std::filesystem::path& /*program*/, std::string_view /*parameters*/,
      const std::filesystem::path& /*directory*/) {
    return std::unexpected(elevation_error_not_supported);
  }
};

}  // namespace kivo::platform
