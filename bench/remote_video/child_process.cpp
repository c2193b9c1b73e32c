/*
 * Starts and ends the helper processes the benchmark runs beside itself, and reads their CPU time.
 * spawn runs a program through posix_spawnp, and fork_running runs a callback in a forked copy of
 * this process. Both put the child in a process group of its own and return a ChildProcess that
 * owns its pid. Moving hands that pid over and leaves -1 behind, and stop or the destructor ends
 * and reaps the child. process_cpu reads another process's ticks from /proc, while own_process_cpu
 * and thread_cpu ask the kernel's CPU clocks.
 */
#include "child_process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace kivo::bench {

ChildProcess ChildProcess::spawn(const std::string& program,
                                 const std::vector<std::string>& arguments, int keep_fd,
                                 bool quiet) {
  // The pointers point into `program` and `arguments`, which outlive the posix_spawnp call; the
  // trailing null ends the list.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : arguments) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  // With POSIX_SPAWN_SETSIGMASK and the empty set, the child blocks no signals, whatever this
  // thread had blocked; process group 0 gives it a group whose id is its own pid.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    // Only descriptor 1 is replaced; standard error still goes where this process's goes.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (keep_fd >= 0) {
    // A descriptor duplicated onto itself loses its close-on-exec flag.
    posix_spawn_file_actions_adddup2(&actions, keep_fd, keep_fd);
  }
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) {
    throw std::runtime_error("cannot start " + program);
  }
  return ChildProcess(pid);
}

ChildProcess ChildProcess::fork_running(const std::function<void()>& body) {
  const pid_t pid = fork();
  if (pid < 0) {
    throw std::runtime_error("fork failed");
  }
  // In the child, _exit skips the atexit handlers and static destructors that belong to the
  // parent's copy.
  if (pid == 0) {
    setpgid(0, 0);
    body();
    _exit(0);
  }
  return ChildProcess(pid);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child this object held is ended before it takes the other's.
    stop();
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::running() const {
  return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0;
}

void ChildProcess::stop() {
  if (pid_ <= 0) {
    return;
  }
  kill(pid_, SIGTERM);
  // SIGTERM comes first, then up to 100 polls 20 ms apart (about 2 s), and only then SIGKILL and a
  // blocking wait that reaps it.
  for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (waitpid(pid_, nullptr, WNOHANG) == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

void pin_to_core(pid_t pid, int core) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  sched_setaffinity(pid, sizeof set, &set);
}

std::chrono::nanoseconds process_cpu(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) {
    return {};
  }
  char text[1024] = {};
  const std::size_t size = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  // The command name may hold spaces: the fields start after its closing parenthesis. Fields
  // 14 and 15 are the user and system times in clock ticks.
  const char* close = std::strrchr(text, ')');
  unsigned long long user = 0;
  unsigned long long system = 0;
  if (size == 0 || close == nullptr ||
      std::sscanf(close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user,
                  &system) != 2) {
    return {};
  }
  const auto ticks = static_cast<unsigned long long>(sysconf(_SC_CLK_TCK));
  // Example: at 100 ticks a second, 150 user plus 100 system ticks give 250 × 1e9 / 100 = 2.5e9
  // ns.
  return std::chrono::nanoseconds((user + system) * 1'000'000'000ULL / ticks);
}

namespace {
std::chrono::nanoseconds clock_time(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}
}  // namespace

std::chrono::nanoseconds own_process_cpu() { return clock_time(CLOCK_PROCESS_CPUTIME_ID); }

std::chrono::nanoseconds thread_cpu() { return clock_time(CLOCK_THREAD_CPUTIME_ID); }

}  // namespace kivo::bench
