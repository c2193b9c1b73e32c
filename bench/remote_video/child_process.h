// The programs the benchmark runs beside itself (the X server, the animated scene, x11vnc):
// started with a clean signal state, pinned to a core, their CPU time read from /proc, and
// ended with the object.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kivo::bench {

class ChildProcess {
 public:
  ChildProcess() = default;
  // Runs `program` with `arguments`; `keep_fd` (when not -1) stays open in the child. A quiet
  // child writes its standard output to /dev/null.
  static ChildProcess spawn(const std::string& program, const std::vector<std::string>& arguments,
                            int keep_fd = -1, bool quiet = false);
  // Runs `body` in a forked copy of this process, which exits when it returns.
  static ChildProcess fork_running(const std::function<void()>& body);
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  bool running() const;
  void stop();

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
};

// Restricts a process (0: this one, and the threads it starts afterwards) to one core.
void pin_to_core(pid_t pid, int core);

// User plus system CPU time of a whole process so far.
std::chrono::nanoseconds process_cpu(pid_t pid);
// Of this process so far, all its threads.
std::chrono::nanoseconds own_process_cpu();
// Of the calling thread so far.
std::chrono::nanoseconds thread_cpu();

}  // namespace kivo::bench
