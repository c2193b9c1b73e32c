// The elevated runner: the outcomes of the elevation prompt and of the elevated program.
#include "core/elevated_runner.h"

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/fake_elevation.h"
#include "support/fake_windows.h"
#include "support/temp_platform.h"

namespace kivo::core {
namespace {

using test_support::FakeProgram;
using test_support::FakeReply;
using test_support::TestClock;

const std::string not_confirmed =
    "O serviço VPN não confirmou a operação. Confira se o WireGuard está instalado corretamente.";
const std::string still_running =
    "A operação VPN ainda está em andamento no Windows. Aguarde e tente encerrar novamente.";

// Collapses a result into one comparable string, "success" or the failure's sentence, so each
// check is a single EXPECT_EQ on text.
std::string sentence(const std::expected<void, ElevatedRunFailure>& result) {
  return result ? std::string("success") : result.error().sentence.sentence();
}

// Over the fake prompt: every answer the system can give.
class ElevatedRunnerPrompt : public ::testing::Test {
 protected:
  // Replaces only the elevation member of the current platform, so run_elevated talks to
  // elevation_ while every other platform service stays as TempPlatform set it up.
  ElevatedRunnerPrompt() {
    platform::Platform installed = platform::current();
    installed.elevation = &elevation_;
    platform::install(installed);
  }

  test_support::TempPlatform platform_{TestClock::manual};
  test_support::FakeWindows windows_;  // restores the platform before TempPlatform does
  // Installed by address in the constructor, so each run_elevated in a test body reaches this
  // object; tests script it by filling its fields before the run.
  test_support::FakeElevation elevation_;
};

TEST_F(ElevatedRunnerPrompt, ExitCodeZeroIsSuccess) {
  // The fake process answers "still running" to three polls and then reports exit code 0.
  elevation_.process = {.polls_before_end = 3, .exit_code = 0};
  EXPECT_EQ(sentence(run_elevated("/w/Program Files/WireGuard/wireguard.exe", "/x \"a b\"")),
            "success");
  ASSERT_EQ(elevation_.requests.size(), 1U);
  EXPECT_EQ(elevation_.requests[0].program, "/w/Program Files/WireGuard/wireguard.exe");
  EXPECT_EQ(elevation_.requests[0].parameters, "/x \"a b\"");
  // The working folder is the program's parent folder, and quoted parameters pass through as one
  // unparsed string.
  EXPECT_EQ(elevation_.requests[0].directory, "/w/Program Files/WireGuard");
  // On success the runner both reaps the elevated process and closes its handle.
  EXPECT_TRUE(elevation_.process_log->reaped);
  EXPECT_TRUE(elevation_.process_log->closed);
}

// One row of the outcome table: a nonzero refusal stands for a refused prompt, no_handle for an
// accepted prompt that gives nothing to wait on, and process scripts the elevated program.
struct OutcomeCase {
  const char* name;
  std::uint32_t refusal;
  bool no_handle;
  test_support::FakeProcessScript process;
  std::string sentence;
};

class ElevatedRunnerOutcome : public ElevatedRunnerPrompt,
                              public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(ElevatedRunnerOutcome, MapsToItsSentenceWithoutPendingProcess) {
  elevation_.refusal = GetParam().refusal;
  elevation_.no_handle = GetParam().no_handle;
  elevation_.process = GetParam().process;
  const auto result = run_elevated("/w/x/program.exe", "");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().sentence.sentence(), GetParam().sentence);
  EXPECT_FALSE(result.error().pending);
  // A handle exists to close only when the prompt was accepted and a handle came back, so closed
  // is expected exactly in the exit-code rows.
  EXPECT_EQ(elevation_.process_log->closed, GetParam().refusal == 0 && !GetParam().no_handle);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ElevatedRunnerOutcome,
    ::testing::Values(
        OutcomeCase{"exit_one", 0, false, {.polls_before_end = 0, .exit_code = 1}, not_confirmed},
        OutcomeCase{"killed", 0, false, {.polls_before_end = 2, .exit_code = -9}, not_confirmed},
        OutcomeCase{"exit_code_unreadable", 0, false,
                    {.polls_before_end = 0, .exit_code = 0, .wait_fails = true}, not_confirmed},
        OutcomeCase{"prompt_declined", 1223, false, {},
                    "A autorização do Windows foi cancelada. A VPN não foi alterada."},
        OutcomeCase{"other_error", 5, false, {},
                    "O Windows não autorizou a configuração do túnel. Tente novamente e aceite o "
                    "UAC."},
        OutcomeCase{"no_handle", 0, true, {},
                    "Não foi possível acompanhar a configuração VPN."}),
    [](const auto& test) { return std::string(test.param.name); });

// A bare file name has no parent folder to run in, so the runner fails before asking the elevation
// service anything.
TEST_F(ElevatedRunnerPrompt, ProgramWithoutFolderIsRefusedBeforeThePrompt) {
  const auto result = run_elevated("wireguard.exe", "/x");
  EXPECT_EQ(sentence(result), "Diretório do componente indisponível.");
  EXPECT_TRUE(elevation_.requests.empty());
}

TEST_F(ElevatedRunnerPrompt, StillRunningAfterFortyFiveSecondsIsHandedBack) {
  // No end is scripted, so the process keeps answering "still running" for as long as it is
  // polled.
  elevation_.process = {.polls_before_end = std::nullopt};
  const auto start = platform_.manual_clock().now();
  auto result = run_elevated("/w/x/program.exe", "");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().sentence.sentence(), still_running);
  ASSERT_TRUE(result.error().pending);
  // The manual clock moves only as the runner waits, so this shows the runner waited out the full
  // limit before giving up.
  EXPECT_GE(platform_.manual_clock().now() - start, elevated_wait_limit);
  // The handle is handed back open inside the error, not closed, so the caller can keep watching
  // the process.
  EXPECT_FALSE(elevation_.process_log->closed);
  // has_ended asks the process once and returns; it does not wait.
  EXPECT_FALSE(result.error().pending->has_ended());
}

TEST_F(ElevatedRunnerPrompt, PendingProcessIsTestedWithoutWaitingUntilItEnds) {
  // Ends after 45 s of polls every 20 ms, plus two more questions.
  elevation_.process = {.polls_before_end = 2252, .exit_code = 0};
  auto result = run_elevated("/w/x/program.exe", "");
  ASSERT_FALSE(result);
  ASSERT_TRUE(result.error().pending);
  PendingProcess& pending = *result.error().pending;
  int questions = 1;
  while (!pending.has_ended()) ++questions;
  EXPECT_LE(questions, 3);
  // The call that sees the end also reaps the process.
  EXPECT_TRUE(elevation_.process_log->reaped);
}

TEST_F(ElevatedRunnerPrompt, FailingWaitHandsTheProcessBack) {
  // A poll that fails is treated like one that says "still running": the process is handed back
  // instead of being reported as unconfirmed.
  elevation_.process = {.poll_fails = true};
  auto result = run_elevated("/w/x/program.exe", "");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().sentence.sentence(), still_running);
  ASSERT_TRUE(result.error().pending);
  EXPECT_FALSE(result.error().pending->has_ended());
}

TEST_F(ElevatedRunnerPrompt, CurrentUserSid) {
  // The fake user account gives this SID by default.
  EXPECT_EQ(current_user_sid(), Result<std::string>("S-1-5-21-1-2-3-1001"));
  // Each fault of the SID lookup maps to its own sentence.
  windows_.user_account().sid = std::unexpected(platform::UserSidFault::unreadable);
  EXPECT_EQ(current_user_sid().error().sentence(),
            "Não foi possível verificar a identidade Windows.");
  windows_.user_account().sid = std::unexpected(platform::UserSidFault::not_writable);
  EXPECT_EQ(current_user_sid().error().sentence(), "Não foi possível proteger a configuração VPN.");
}

// Over the Linux elevation, which starts the fake programs directly (the tests run as root).
class ElevatedRunnerLinux : public ::testing::Test {
 protected:
  // Real processes are started here, so the clock defaults to the system clock; the subclass below
  // swaps in the manual one.
  explicit ElevatedRunnerLinux(TestClock clock = TestClock::system) : platform_(clock) {
    windows_.install(FakeProgram::wireguard);
  }

  test_support::TempPlatform platform_;
  test_support::FakeWindows windows_;
};

TEST_F(ElevatedRunnerLinux, RunsTheProgramInItsFolderWithTheParameters) {
  const auto path = windows_.path_of(FakeProgram::wireguard);
  // The parameter string is split into arguments the way Windows does: the quoted path becomes one
  // argument and its backslashes stay as they are.
  EXPECT_EQ(sentence(run_elevated(path, R"(/installtunnelservice "C:\x y\kivo.conf")")),
            "success");
  const auto calls = windows_.calls(FakeProgram::wireguard);
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].arguments,
            (std::vector<std::string>{"/installtunnelservice", R"(C:\x y\kivo.conf)"}));
  EXPECT_EQ(calls[0].working_folder, path.parent_path());
  // The program gets empty standard input.
  EXPECT_EQ(calls[0].standard_input, "");
}

TEST_F(ElevatedRunnerLinux, NonZeroExitIsNotConfirmed) {
  windows_.set_reply(FakeProgram::wireguard, FakeReply{.exit_code = 1});
  EXPECT_EQ(sentence(run_elevated(windows_.path_of(FakeProgram::wireguard), "/x")), not_confirmed);
}

TEST_F(ElevatedRunnerLinux, OutputNobodyReadsCannotBlockTheProgram) {
  // Each stream gets 512 KiB, far more than a pipe buffer usually holds, so the program can only
  // finish if the runner drains or discards both streams.
  windows_.set_reply(FakeProgram::wireguard,
                     FakeReply{.standard_output = std::string(512 * 1024, 'o'),
                               .standard_error = std::string(512 * 1024, 'e')});
  EXPECT_EQ(sentence(run_elevated(windows_.path_of(FakeProgram::wireguard), "/x")), "success");
}

TEST_F(ElevatedRunnerLinux, MissingProgramIsAnotherRefusal) {
  // A program that cannot be started gets the same sentence as a refused prompt, not one of its
  // own.
  EXPECT_EQ(sentence(run_elevated(windows_.root() / "Program Files/WireGuard/none.exe", "")),
            "O Windows não autorizou a configuração do túnel. Tente novamente e aceite o UAC.");
}

class ElevatedRunnerLinuxManualClock : public ElevatedRunnerLinux {
 protected:
  // Time moves only when the runner waits, so the hanging program reaches the wait limit without
  // the test waiting in real time.
  ElevatedRunnerLinuxManualClock() : ElevatedRunnerLinux(TestClock::manual) {}
};

TEST_F(ElevatedRunnerLinuxManualClock, HangingProgramIsHandedBackStillRunning) {
  windows_.set_reply(FakeProgram::wireguard, FakeReply{.hang = true});
  auto result = run_elevated(windows_.path_of(FakeProgram::wireguard), "/x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().sentence.sentence(), still_running);
  ASSERT_TRUE(result.error().pending);
  PendingProcess& pending = *result.error().pending;
  EXPECT_FALSE(pending.has_ended());
  // Kills the hanging program's process group and spins until has_ended sees it gone, so no child
  // outlives the test.
  pending.process().kill_group();
  while (!pending.has_ended()) {
  }
}

}  // namespace
}  // namespace kivo::core
