#include "platform/linux/elevation_linux.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "platform/linux/windows_command_line.h"
#include "platform/platform.h"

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

// pkexec's own exit codes: the user dismissed the prompt, or the user is not authorised.
constexpr int pkexec_dismissed = 126;
constexpr int pkexec_not_authorized = 127;
constexpr std::chrono::milliseconds handover_poll{20};

// The first argument of a process's command line: empty while a new program is still being set
// up (its command line reads empty then); nothing when the system hides the process from us.
std::optional<std::string> first_argument(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  if (!file) return std::nullopt;
  std::string first;
  if (!std::getline(file, first, '\0')) return std::string();
  return first;
}

// The value of NAME in "NAME=value" entries.
std::optional<std::string> environment_value(const std::vector<std::string>& entries,
                                             std::string_view name) {
  for (const auto& entry : entries) {
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
      return entry;
    }
  }
  return std::nullopt;
}

void pause_between_polls() {
  if (auto* clock = current().clock) {
    clock->sleep_for(handover_poll);
  } else {
    std::this_thread::sleep_for(handover_poll);
  }
}

}  // namespace

std::optional<std::filesystem::path> LinuxElevation::current_executable() const {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || path.empty()) return std::nullopt;
  return path;
}

std::expected<void, std::uint32_t> LinuxElevation::relaunch_elevated(
    const std::filesystem::path& program, std::string_view parameters,
    const std::filesystem::path& directory) {
  const auto environment = clean_child_environment(processes_.environment());
  std::vector<std::string> arguments{pkexec_.string(), "/usr/bin/env"};
  for (const std::string_view name : {"DISPLAY", "XAUTHORITY"}) {
    if (auto entry = environment_value(environment, name)) arguments.push_back(std::move(*entry));
  }
  // env takes every word holding '=' before the command for an assignment, even after "--", so
  // a program whose path holds one is started through the shell, which runs it by that path.
  if (program.string().find('=') != std::string::npos) {
    arguments.insert(arguments.end(), {"/bin/sh", "-c", "exec \"$0\" \"$@\""});
  }
  arguments.push_back(program.string());
  for (auto& argument : split_windows_arguments(parameters)) {
    arguments.push_back(std::move(argument));
  }
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_copy = environment;
  std::vector<char*> envp;
  for (auto& entry : env_copy) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return std::unexpected(error_gen_failure);
  ::posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  // The elevated copy gets nothing of this process but its standard streams.
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  const int spawned =
      ::posix_spawn(&pid, pkexec_.c_str(), &actions, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::unexpected(start_error(spawned));

  // The prompt may stay open for as long as the user takes; the launch is handed over once the
  // program itself runs. The started copy is not reaped: it outlives this process.
  for (;;) {
    // Read before asking whether it ended: a command line that cannot be read then belongs to a
    // process still running (one the system hides from this user), not to one that just ended.
    const auto first = first_argument(pid);
    int status = 0;
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) {
      const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      if (code == pkexec_dismissed) return std::unexpected(elevation_error_cancelled);
      if (code == pkexec_not_authorized) return std::unexpected(error_access_denied);
      return {};  // the program ran and has already ended on its own
    }
    if (ended < 0 && errno != EINTR) return {};
    if (!first || *first == program.string()) return {};
    pause_between_polls();
  }
}

bool LinuxElevation::is_elevated() const { return ::geteuid() == 0; }

std::expected<std::unique_ptr<ChildProcess>, std::uint32_t> LinuxElevation::run_as_administrator(
    const std::filesystem::path& program, std::string_view parameters,
    const std::filesystem::path& directory) {
  return run_checked_as_administrator(program, -1, parameters, directory);
}

std::expected<std::unique_ptr<ChildProcess>, std::uint32_t>
LinuxElevation::run_checked_as_administrator(const std::filesystem::path& program,
                                             int program_descriptor, std::string_view parameters,
                                             const std::filesystem::path& directory) {
  if (!is_elevated()) return std::unexpected(error_access_denied);
  SpawnRequest request;
  request.program = program;
  request.program_descriptor = program_descriptor;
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
