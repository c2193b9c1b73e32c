#include "platform/linux/processes.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>

#include "platform/linux/process_tree.h"

extern char** environ;

namespace kivo::platform {
namespace {

int status_from_wait(int status) {
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return WEXITSTATUS(status);
}

// The inode that names a pipe in /proc, from either of its ends.
std::optional<ino_t> pipe_inode(const UniqueFd& end) {
  struct stat st{};
  if (!end || ::fstat(end.get(), &st) != 0) return std::nullopt;
  return st.st_ino;
}

// Reaps a process that was killed, once it has become the program's child: a process whose
// parent was killed with it is handed to its reaper only when that parent is gone.
void reap_if_ours(pid_t pid) {
  using namespace std::chrono_literals;
  for (int attempt = 0; attempt < 200; ++attempt) {
    const pid_t ended = ::waitpid(pid, nullptr, WNOHANG);
    if (ended == pid) return;
    if (ended < 0 && errno == EINTR) continue;
    if (ended < 0 && ::kill(pid, 0) != 0) return;  // gone, or reaped by its own reaper
    std::this_thread::sleep_for(1ms);
  }
}

class LinuxChildProcess final : public ChildProcess {
 public:
  LinuxChildProcess(pid_t pid, UniqueFd input, UniqueFd output, UniqueFd error) : pid_(pid) {
    for (const UniqueFd* end : {&input, &output, &error}) {
      if (auto inode = pipe_inode(*end)) pipes_.push_back(*inode);
    }
    input_ = std::move(input);
    output_ = std::move(output);
    error_ = std::move(error);
  }

  ~LinuxChildProcess() override {
    if (!reaped_) {
      kill_group();
      (void)wait();
    }
  }

  std::uint32_t pid() const override { return static_cast<std::uint32_t>(pid_); }
  // The child was started as the leader of a new group, whose id is its pid.
  std::uint32_t process_group() const override { return static_cast<std::uint32_t>(pid_); }

  OsResult<std::optional<int>> try_wait() override {
    if (reaped_) return status_;
    siginfo_t info{};
    // WNOWAIT leaves the ended child a zombie: its pid, and so its group id, cannot be reused
    // before wait(), which keeps kill_group() aimed at the right processes.
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno != EINTR) return std::unexpected(OsError{errno});
    }
    if (info.si_pid == 0) return std::optional<int>();
    if (info.si_code == CLD_EXITED) return std::optional<int>(info.si_status);
    return std::optional<int>(-info.si_status);
  }

  void kill_group() noexcept override {
    if (reaped_) return;
    // A process that made a session of its own has left the group; it is found through the tree
    // while its parent lives, and through the pipe it kept after its parent ended.
    std::vector<pid_t> started;
    try {
      started = started_processes(pid_, pipes_);
    } catch (...) {
      started.clear();  // out of memory: the group alone is ended
    }
    ::kill(-pid_, SIGKILL);
    for (const pid_t pid : started) ::kill(pid, SIGKILL);
    for (const pid_t pid : started) reap_if_ours(pid);
  }

  OsResult<int> wait() override {
    if (reaped_) return status_;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) return std::unexpected(OsError{errno});
    }
    reaped_ = true;
    status_ = status_from_wait(status);
    return status_;
  }

 private:
  pid_t pid_;
  std::vector<ino_t> pipes_;
  bool reaped_ = false;
  int status_ = 0;
};

// Where a checked program's file lies in the child.
constexpr int checked_program_descriptor = 3;

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

OsResult<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(OsError{errno});
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// A posix_spawn settings object, initialised on construction and destroyed with its holder.
template <class T, int (*init)(T*), int (*destroy)(T*)>
class SpawnSettings {
 public:
  SpawnSettings() { ok_ = init(&settings_) == 0; }
  ~SpawnSettings() {
    if (ok_) destroy(&settings_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;
  bool ok() const { return ok_; }
  T* get() { return &settings_; }

 private:
  T settings_{};
  bool ok_ = false;
};

using FileActions = SpawnSettings<posix_spawn_file_actions_t, ::posix_spawn_file_actions_init,
                                  ::posix_spawn_file_actions_destroy>;
using SpawnAttributes =
    SpawnSettings<posix_spawnattr_t, ::posix_spawnattr_init, ::posix_spawnattr_destroy>;

// The child leads a new process group, starts with no blocked signals and with SIGPIPE back to
// its default (the program itself ignores it, and an ignored signal stays ignored across exec).
int prepare_attributes(SpawnAttributes& attributes) {
  if (!attributes.ok()) return ENOMEM;
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  const short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (int rc = ::posix_spawnattr_setflags(attributes.get(), flags); rc != 0) return rc;
  if (int rc = ::posix_spawnattr_setpgroup(attributes.get(), 0); rc != 0) return rc;
  if (int rc = ::posix_spawnattr_setsigmask(attributes.get(), &no_signals); rc != 0) return rc;
  return ::posix_spawnattr_setsigdefault(attributes.get(), &defaults);
}

// Writable C strings over texts that outlive the spawn call, ending with a null pointer.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

std::uint32_t LinuxProcesses::process_id() const { return static_cast<std::uint32_t>(::getpid()); }

std::vector<std::string> LinuxProcesses::environment() const {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

OsResult<std::unique_ptr<ChildProcess>> LinuxProcesses::spawn(const SpawnRequest& request) {
  // Every pipe end is close-on-exec from its creation, so a child started by another thread at
  // the same moment never inherits it; the child's own ends are duplicated onto 0, 1 and 2,
  // which clears the flag for those copies only.
  Pipe input;
  if (request.input == ChildInput::pipe) {
    auto made = make_pipe();
    if (!made) return std::unexpected(made.error());
    input = std::move(*made);
  }
  Pipe output;
  Pipe error;
  if (request.output == ChildOutput::pipe) {
    auto made_output = make_pipe();
    if (!made_output) return std::unexpected(made_output.error());
    output = std::move(*made_output);
    auto made_error = make_pipe();
    if (!made_error) return std::unexpected(made_error.error());
    error = std::move(*made_error);
  }

  FileActions actions;
  if (!actions.ok()) return std::unexpected(OsError{ENOMEM});
  int rc = request.input == ChildInput::pipe
               ? ::posix_spawn_file_actions_adddup2(actions.get(), input.read_end.get(), 0)
               : ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  if (request.output == ChildOutput::pipe) {
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(actions.get(), output.write_end.get(), 1);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(actions.get(), error.write_end.get(), 2);
  } else {
    if (rc == 0)
      rc = ::posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(actions.get(), 1, 2);
  }
  // Nothing else of the program reaches the child: descriptors opened without close-on-exec
  // (the HTTPS library's connections among them) are closed in it. A checked program's file
  // stays open as descriptor 3, the one the child runs.
  if (rc == 0 && request.program_descriptor >= 0) {
    rc = ::posix_spawn_file_actions_adddup2(actions.get(), request.program_descriptor,
                                            checked_program_descriptor);
  }
  const int first_closed =
      request.program_descriptor >= 0 ? checked_program_descriptor + 1 : checked_program_descriptor;
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), first_closed);
  if (rc == 0 && request.working_folder) {
    rc = ::posix_spawn_file_actions_addchdir_np(actions.get(), request.working_folder->c_str());
  }
  if (rc != 0) return std::unexpected(OsError{rc});

  SpawnAttributes attributes;
  if (rc = prepare_attributes(attributes); rc != 0) return std::unexpected(OsError{rc});

  std::vector<std::string> arguments;
  arguments.reserve(request.arguments.size() + 1);
  arguments.push_back(request.program.string());
  arguments.insert(arguments.end(), request.arguments.begin(), request.arguments.end());
  std::vector<std::string> environment = clean_child_environment(request.environment);
  const std::vector<char*> argv = c_strings(arguments);
  const std::vector<char*> envp = c_strings(environment);

  // The child changes folder before it runs the program, so a relative program path is made
  // absolute against the program's own working folder first.
  std::filesystem::path program = request.program;
  if (request.working_folder && program.is_relative()) {
    std::error_code failed;
    program = std::filesystem::absolute(program, failed);
    if (failed) return std::unexpected(OsError{failed.value()});
  }

  // The file open at the descriptor is run, not whatever its path names by now. Its link in
  // /proc (the path execveat with AT_EMPTY_PATH stands for) stays open across the exec, so a
  // script's interpreter reads the very same file.
  if (request.program_descriptor >= 0) {
    program = "/proc/self/fd/" + std::to_string(checked_program_descriptor);
  }
  pid_t pid = 0;
  rc = ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(),
                     envp.data());
  if (rc != 0) return std::unexpected(OsError{rc});

  // The child's ends close here with their Pipe holders; the parent keeps its own.
  return std::make_unique<LinuxChildProcess>(pid, std::move(input.write_end),
                                             std::move(output.read_end), std::move(error.read_end));
}

// The detached start: a double fork, so the program is no child of ours to wait for, a session
// of its own, so ending our process group or session leaves it running, and fexecve on the open
// file. A pipe that closes on the exec tells whether the start happened.
namespace {

// Only async-signal-safe calls from here on: another thread may hold any lock at the fork.
[[noreturn]] void report_and_exit(int report_fd, int error) {
  [[maybe_unused]] const auto written = ::write(report_fd, &error, sizeof error);
  ::_exit(127);
}

[[noreturn]] void run_program(int file_fd, int report_fd, char* const* argv, char* const* envp) {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &defaults, nullptr);
  // The file stays open in the program, so an interpreter started for a script can open it
  // again through its descriptor.
  if (::fcntl(file_fd, F_SETFD, 0) != 0) report_and_exit(report_fd, errno);
  ::fexecve(file_fd, argv, envp);
  report_and_exit(report_fd, errno);
}

}  // namespace

OsResult<void> LinuxProcesses::start_detached(const UniqueFd& file, const std::string& name,
                                              const std::vector<std::string>& arguments,
                                              std::vector<std::string> environment) {
  if (!file) return std::unexpected(OsError{EBADF});
  std::vector<std::string> words;
  words.reserve(arguments.size() + 1);
  words.push_back(name);
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<std::string> cleaned = clean_child_environment(std::move(environment));
  const auto argv = c_strings(words);
  const auto envp = c_strings(cleaned);

  int report[2] = {-1, -1};
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(OsError{errno});
  UniqueFd report_read(report[0]);
  UniqueFd report_write(report[1]);

  const pid_t middle = ::fork();
  if (middle < 0) return std::unexpected(OsError{errno});
  if (middle == 0) {
    if (::setsid() < 0) report_and_exit(report_write.get(), errno);
    const pid_t program = ::fork();
    if (program < 0) report_and_exit(report_write.get(), errno);
    if (program == 0) run_program(file.get(), report_write.get(), argv.data(), envp.data());
    ::_exit(0);
  }
  report_write.reset();
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }

  int error = 0;
  std::size_t got = 0;
  while (got < sizeof error) {
    const auto n = ::read(report_read.get(), reinterpret_cast<char*>(&error) + got,
                          sizeof error - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got == 0) return {};
  return std::unexpected(OsError{got == sizeof error && error != 0 ? error : EIO});
}

}  // namespace kivo::platform
