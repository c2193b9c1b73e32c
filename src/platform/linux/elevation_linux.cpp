#include "platform/linux/elevation_linux.h"

#include <unistd.h>

#include <cerrno>

#include "platform/linux/windows_command_line.h"

namespace kivo::platform {
namespace {

constexpr std::uint32_t error_file_not_found = 2;
constexpr std::uint32_t error_path_not_found = 3;
constexpr std::uint32_t error_access_denied = 5;
constexpr std::uint32_t error_gen_failure = 31;
constexpr std::uint32_t error_bad_exe_format = 193;

std::uint32_t start_error(int error) {
  switch (error) {
    case ENOENT:
      return error_file_not_found;
    case ENOTDIR:
      return error_path_not_found;
    case EACCES:
    case EPERM:
      return error_access_denied;
    case ENOEXEC:
      return error_bad_exe_format;
    default:
      return error_gen_failure;
  }
}

}  // namespace

bool LinuxElevation::is_elevated() const { return ::geteuid() == 0; }

std::expected<std::unique_ptr<ChildProcess>, std::uint32_t> LinuxElevation::run_as_administrator(
    const std::filesystem::path& program, std::string_view parameters,
    const std::filesystem::path& directory) {
  if (!is_elevated()) return std::unexpected(error_access_denied);
  SpawnRequest request;
  request.program = program;
  request.arguments = split_windows_arguments(parameters);
  request.working_folder = directory;
  request.input = ChildInput::null_device;
  request.output = ChildOutput::null_device;
  request.environment = processes_.environment();
  auto child = processes_.spawn(request);
  if (!child) return std::unexpected(start_error(child.error().code));
  return std::move(*child);
}

}  // namespace kivo::platform
