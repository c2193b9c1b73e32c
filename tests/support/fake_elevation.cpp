/*
 * Scripts the fake child process and elevation prompt. run_as_administrator logs each request,
 * then answers with the refusal code, an empty process pointer, or a FakeChildProcess. That
 * process shares process_log with the test, and its polls and wait follow the script and write
 * into that log.
 */
#include "support/fake_elevation.h"

#include <cerrno>

namespace kivo::test_support {

platform::OsResult<std::optional<int>> FakeChildProcess::try_wait() {
  ++log_->polls;
  if (script_.poll_fails) return std::unexpected(platform::OsError{ECHILD});
  // With polls_before_end = 2, polls 1 and 2 report still running and poll 3 reports the exit
  // code; the default 0 ends at the first poll.
  if (!script_.polls_before_end || log_->polls <= *script_.polls_before_end) {
    return std::optional<int>();
  }
  return std::optional<int>(script_.exit_code);
}

platform::OsResult<int> FakeChildProcess::wait() {
  // Marked as reaped even when the script then makes the wait fail.
  log_->reaped = true;
  if (script_.wait_fails) return std::unexpected(platform::OsError{ECHILD});
  return script_.exit_code;
}

std::expected<std::unique_ptr<platform::ChildProcess>, std::uint32_t>
FakeElevation::run_as_administrator(const std::filesystem::path& program,
                                    std::string_view parameters,
                                    const std::filesystem::path& directory) {
  // Logged before the refusal check, so refused prompts appear in requests too.
  requests.push_back({program, std::string(parameters), directory});
  if (refusal != 0) return std::unexpected(refusal);
  if (no_handle) return std::unique_ptr<platform::ChildProcess>();
  return std::make_unique<FakeChildProcess>(process, process_log);
}

}  // namespace kivo::test_support
