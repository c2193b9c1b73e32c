// Fakes of the elevation prompt and of the program's user: the test sets what the prompt answers
// (a started process, a refusal with a system code, a start without a handle) and how the
// started process behaves; the requests are recorded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/elevation.h"
#include "platform/user_account.h"

namespace kivo::test_support {

// A started process that ends after a set number of "still running" answers, or never.
struct FakeProcessScript {
  std::optional<int> polls_before_end = 0;  // nothing: it never ends
  int exit_code = 0;
  bool poll_fails = false;  // asking whether it ended fails
  bool wait_fails = false;  // its exit code cannot be read
};

// What the test learns about a fake process, also after the process object is gone.
struct FakeProcessLog {
  int polls = 0;
  bool reaped = false;
  bool closed = false;  // the runner let go of it
};

class FakeChildProcess final : public platform::ChildProcess {
 public:
  FakeChildProcess(FakeProcessScript script, std::shared_ptr<FakeProcessLog> log)
      : script_(script), log_(std::move(log)) {}
  ~FakeChildProcess() override { log_->closed = true; }

  std::uint32_t pid() const override { return 4242; }
  std::uint32_t process_group() const override { return 4242; }
  platform::OsResult<std::optional<int>> try_wait() override;
  void kill_group() noexcept override {}
  platform::OsResult<int> wait() override;

 private:
  FakeProcessScript script_;
  std::shared_ptr<FakeProcessLog> log_;
};

struct ElevationRequest {
  std::filesystem::path program;
  std::string parameters;
  std::filesystem::path directory;
};

class FakeElevation final : public platform::Elevation {
 public:
  bool elevated = true;
  std::uint32_t refusal = 0;  // non-zero: the prompt fails with this system code
  bool no_handle = false;     // started, but nothing to follow it by
  FakeProcessScript process;
  std::shared_ptr<FakeProcessLog> process_log = std::make_shared<FakeProcessLog>();
  std::vector<ElevationRequest> requests;

  // The running program's file; nothing stands for a system that cannot tell.
  std::optional<std::filesystem::path> executable;

  bool is_elevated() const override { return elevated; }
  std::optional<std::filesystem::path> current_executable() const override { return executable; }
  std::expected<std::unique_ptr<platform::ChildProcess>, std::uint32_t> run_as_administrator(
      const std::filesystem::path& program, std::string_view parameters,
      const std::filesystem::path& directory) override;
};

class FakeUserAccount final : public platform::UserAccount {
 public:
  std::expected<std::string, platform::UserSidFault> sid = std::string("S-1-5-21-1-2-3-1001");

  // The desktop session's user and domain, and the SIDs of account names ("domain\\user" or
  // "user"); a name not listed has no SID.
  std::expected<std::string, platform::UserSidFault> session_user = std::string("ana");
  std::expected<std::string, platform::UserSidFault> session_domain = std::string();
  std::vector<std::pair<std::string, std::string>> account_sids{{"ana", "S-1-5-21-1-2-3-1001"}};

  std::expected<std::string, platform::UserSidFault> user_sid() const override { return sid; }
  std::expected<std::string, platform::UserSidFault> desktop_session_user(
      SessionPart part) const override {
    return part == SessionPart::user ? session_user : session_domain;
  }
  std::expected<std::string, platform::UserSidFault> account_sid(
      std::string_view account) const override {
    for (const auto& [name, found] : account_sids) {
      if (name == account) return found;
    }
    return std::unexpected(platform::UserSidFault::unreadable);
  }
};

}  // namespace kivo::test_support
