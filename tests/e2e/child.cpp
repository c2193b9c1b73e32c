/*
 * Starts programs with posix_spawnp in a new process group, with input from /dev/null and both
 * output streams appended to a log file. Child holds one such process and ends its whole group on
 * stop() or destruction. running() reaps the process without blocking and records it in reaped_,
 * so the process is never waited for twice. environment_with builds a full environment from this
 * process's own, and run_command spawns a program and blocks until it exits.
 */
#include "child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kivo::e2e {
namespace {

// The pointers point into the strings' buffers, so texts must outlive the result and must not
// change while it is used; the trailing nullptr ends the list as exec expects.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

pid_t spawn(std::vector<std::string> arguments, std::vector<std::string> environment,
            const std::filesystem::path& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Descriptor 1 is opened on the log before this runs, so stderr shares the same appending log.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child's group id equal its pid, which is why kill(-pid_) reaches the whole
  // group.
  posix_spawnattr_setpgroup(&attributes, 0);
  auto argv = pointers(arguments);
  auto envp = pointers(environment);
  pid_t pid = -1;
  // posix_spawnp returns the error number instead of setting errno, and looks argv[0] up in PATH.
  const int failed = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) {
    throw std::runtime_error("cannot start " + arguments[0] + ": " + std::strerror(failed));
  }
  return pid;
}

}  // namespace

Child::Child(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
             const std::filesystem::path& log)
    : pid_(spawn(arguments, environment, log)) {}

Child::~Child() { stop(); }

bool Child::running() {
  if (reaped_) return false;
  int status = 0;
  // Once reaped, the pid may be reused, so reaped_ keeps later calls from waiting on it again.
  if (::waitpid(pid_, &status, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

void Child::stop(std::chrono::milliseconds grace) {
  // stop() sets pid_ to -1, so the destructor's call after an explicit stop() returns here.
  if (pid_ <= 0) return;
  // The group outlives its leader when the leader ends first: signal it in any case.
  ::kill(-pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(-pid_, SIGKILL);
  if (!reaped_) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
  }
  pid_ = -1;
}

std::vector<std::string> environment_with(const std::vector<std::string>& entries) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // The name keeps its '=': "PATH=/bin" gives "PATH=", so an entry "PATHX=1" does not replace
    // PATH.
    const std::string name = text.substr(0, text.find('=') + 1);
    bool replaced = false;
    for (const auto& wanted : entries) replaced = replaced || wanted.starts_with(name);
    if (!replaced) result.push_back(text);
  }
  // "NAME=" alone takes the variable away.
  for (const auto& wanted : entries) {
    if (!wanted.ends_with('=')) result.push_back(wanted);
  }
  return result;
}

int run_command(const std::vector<std::string>& arguments, const std::filesystem::path& log,
                const std::vector<std::string>& environment) {
  const pid_t pid = spawn(arguments, environment, log);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A signal death maps as a shell would, e.g. SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace kivo::e2e
