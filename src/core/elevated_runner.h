// Running an outside program with administrator approval (the system's "runas" verb), hidden,
// waiting at most 45 s for it; and the identity of the account the program acts for.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/authenticode.h"
#include "platform/process.h"

namespace kivo::core {

inline constexpr std::chrono::milliseconds elevated_wait_limit{45'000};

// An elevated program that was still running when run_elevated stopped waiting. Its owner keeps
// it as the pending elevated operation, starts no other elevated step while it exists, and
// tests it without waiting. Dropping it while the program still runs ends the program (a child
// is never left behind unowned).
class PendingProcess {
 public:
  explicit PendingProcess(std::unique_ptr<platform::ChildProcess> process)
      : process_(std::move(process)) {}

  // True once the process has ended (it is then reaped); false while it runs or when the test
  // itself fails. Never waits.
  bool has_ended();

  platform::ChildProcess& process() { return *process_; }

 private:
  std::unique_ptr<platform::ChildProcess> process_;
};

// How an elevated run failed, so that each caller can word it for its own subject.
enum class ElevatedFailureKind {
  no_folder,      // the program's path has no folder to start it in
  cancelled,      // the user declined the prompt
  refused,        // the system did not start it
  unfollowed,     // started, but with nothing to follow it by
  still_running,  // still running (or not answering) after the wait; see pending
  exit_code,      // ended with a non-zero exit code
};

struct ElevatedRunFailure {
  Error sentence;  // the tunnel's wording
  ElevatedFailureKind kind = ElevatedFailureKind::exit_code;
  // Present only when the program was still running after the wait; the caller owns it.
  std::optional<PendingProcess> pending;
};

// Starts program (a full path) through the installed platform's elevation with the parameter
// text (one command line), hidden, in the program's folder; waits up to 45 s by the installed
// clock. Success only for exit code 0. Blocking.
std::expected<void, ElevatedRunFailure> run_elevated(const std::filesystem::path& program,
                                                     std::string_view parameters);
// The same for a program that passed the trust check: the elevated process runs the checked
// file.
std::expected<void, ElevatedRunFailure> run_elevated(const CheckedProgram& program,
                                                     std::string_view parameters);

// The SID of the program's user in its text form ("S-1-..."), or the sentence.
Result<std::string> current_user_sid();

}  // namespace kivo::core
