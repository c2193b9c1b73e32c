// A program the whole-attendance test starts: in a process group of its own, with exactly the
// environment given, its output to a log file. The group is ended (SIGTERM, then SIGKILL after a
// bounded wait) when the object goes, so nothing it started stays behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace kivo::e2e {

class Child {
 public:
  Child(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
        const std::filesystem::path& log);
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // True while the program has not ended.
  bool running();
  // Ends the whole group: SIGTERM, and SIGKILL after the grace.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// This process's environment with the given "NAME=value" entries set over it ("NAME=" removes
// the variable).
std::vector<std::string> environment_with(const std::vector<std::string>& entries);

// Runs a command to its end, its output appended to the log; returns its exit status.
int run_command(const std::vector<std::string>& arguments, const std::filesystem::path& log,
                const std::vector<std::string>& environment = environment_with({}));

}  // namespace kivo::e2e
