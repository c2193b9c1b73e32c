// Running one outside program: an optional script on its standard input, its output captured
// within hard limits, a time limit, and every failure turned into one finished sentence. Each run
// leaves one journal record under the caller's stage.
//
// The child starts in the program's own folder, with the program's environment minus the
// variables that could inject code into it, as the leader of its own process group: ending it
// on a time-out ends everything it started. A run blocks its thread; up to three short-lived
// pipe threads drain standard output and standard error and feed the script.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "core/authenticode.h"
#include "core/fixed_text.h"
#include "core/process_failure.h"

namespace kivo::core {

inline constexpr std::size_t process_script_limit = 262'144;  // bytes on standard input
inline constexpr std::size_t process_output_limit = 65'536;   // per pipe and both together

// The bytes the program wrote to standard output when it ended with exit code 0 (standard error
// is then discarded), or the sentence for the failure. The sentences that name the step start
// with subject; a time-out names time_limit in whole seconds; failure_output says whether a
// non-zero exit is explained by the standard error's error line (process_failure.h).
Result<std::string> run_process(const std::filesystem::path& program,
                                std::span<const std::string> arguments, FixedText stage,
                                std::string_view subject, base::Duration time_limit,
                                std::optional<std::string_view> script = std::nullopt,
                                FailureOutput failure_output = FailureOutput::by_stage);
// The same for a program that passed the trust check: the child runs the checked file.
Result<std::string> run_process(const CheckedProgram& program,
                                std::span<const std::string> arguments, FixedText stage,
                                std::string_view subject, base::Duration time_limit,
                                std::optional<std::string_view> script = std::nullopt,
                                FailureOutput failure_output = FailureOutput::by_stage);

// The most bytes a captured run keeps of each output pipe. Reading a pipe stops one byte past
// its limit and closes it, so a child that goes on writing gets an error instead of blocking.
struct CaptureLimits {
  std::size_t output = process_output_limit;
  std::size_t error = process_output_limit;
};

// How a captured run ended.
enum class CaptureEnd {
  exited,        // the child ended by itself and both pipes were read; exit_code is its status
  start_failed,  // it could not be started; exit_code is the system's error number when known
  timed_out,     // the time limit passed first; the child's process group was ended
  wait_failed,   // asking whether the child had ended failed; its process group was ended
};

struct CapturedRun {
  CaptureEnd end = CaptureEnd::start_failed;
  std::optional<std::int32_t> exit_code;
  std::string output;           // standard output as read: at most limits.output + 1 bytes
  std::size_t error_bytes = 0;  // bytes read of standard error (not kept): at most limits.error + 1
  bool output_read = false;     // standard output read to its end without a failure
  bool error_read = false;      // the same for standard error

  // Exited with code 0, both pipes read to their ends, each within its limit.
  bool succeeded(const CaptureLimits& limits) const;
};

// Runs program without input for a caller whose own rules judge the exit code and the output:
// started, cleaned and ended as run_process does, the time limit by the installed clock, but
// no sentence and no journal record. Blocking.
CapturedRun capture_process(const std::filesystem::path& program,
                            std::span<const std::string> arguments, base::Duration time_limit,
                            const CaptureLimits& limits);
CapturedRun capture_process(const CheckedProgram& program, std::span<const std::string> arguments,
                            base::Duration time_limit, const CaptureLimits& limits);

}  // namespace kivo::core
