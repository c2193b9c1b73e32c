// The fake outside programs answer as the tests set them and log each call on its own.
#include "support/fake_windows.h"

#include <gtest/gtest.h>

#include <array>

#include "core/process_runner.h"
#include "support/temp_platform.h"

namespace kivo::test_support {
namespace {

using namespace std::chrono_literals;

class FakeWindowsKit : public ::testing::Test {
 protected:
  // Every test in this fixture runs against the fake usbip program.
  FakeWindowsKit() { windows_.install(FakeProgram::usbip); }

  // Runs the fake with exactly one argument and optional standard input, through the same
  // run_process the product uses, with a 10 s limit.
  Result<std::string> run(std::string_view argument, std::optional<std::string_view> input = {}) {
    const std::array<std::string, 1> arguments = {std::string(argument)};
    return core::run_process(windows_.path_of(FakeProgram::usbip), arguments,
                             "usb.engine_operation", "O componente USB local", 10s, input);
  }

  TempPlatform platform_;
  FakeWindows windows_;
};

TEST_F(FakeWindowsKit, QueuedRepliesAnswerInOrderThenTheStandingReply) {
  windows_.set_reply(FakeProgram::usbip, FakeReply{.standard_output = "standing"});
  windows_.queue_reply(FakeProgram::usbip, FakeReply{.standard_output = "first"});
  windows_.queue_reply(FakeProgram::usbip,
                       FakeReply{.standard_output = "second", .delay = 50ms});
  EXPECT_EQ(run("a", "input one"), Result<std::string>("first"));
  EXPECT_EQ(run("b"), Result<std::string>("second"));
  // Once the queue is empty, the standing reply answers every later call.
  EXPECT_EQ(run("c"), Result<std::string>("standing"));

  const auto calls = windows_.calls(FakeProgram::usbip);
  ASSERT_EQ(calls.size(), 3U);
  EXPECT_EQ(calls[0].arguments, std::vector<std::string>{"a"});
  EXPECT_EQ(calls[0].standard_input, "input one");
  EXPECT_EQ(calls[1].arguments, std::vector<std::string>{"b"});
  // A call without input is logged with empty standard input.
  EXPECT_EQ(calls[1].standard_input, "");
  EXPECT_EQ(calls[2].arguments, std::vector<std::string>{"c"});
}

TEST_F(FakeWindowsKit, ArgumentsArriveExactly) {
  // Spaces, quotes, a dollar variable and a newline would be split or expanded by a shell; the
  // fake receiving them as one argument shows no shell is involved.
  const std::string awkward = "two words 'quoted' \"double\" $HOME\nline";
  ASSERT_TRUE(run(awkward));
  EXPECT_EQ(windows_.calls(FakeProgram::usbip).at(0).arguments, std::vector<std::string>{awkward});
}

TEST_F(FakeWindowsKit, ExitCodeAndOversizedOutputReachTheRunner) {
  windows_.set_reply(FakeProgram::usbip, FakeReply{.exit_code = 4});
  // The exit code reaches run_process, which maps code 4 for this stage to the cancelled sentence.
  EXPECT_EQ(run("x").error().sentence(), "A operação USB foi cancelada.");
  // 65,537 bytes is one byte over the 64 KiB (65,536 byte) output limit.
  windows_.set_reply(FakeProgram::usbip, FakeReply{.standard_output = std::string(65'537, 'x')});
  EXPECT_EQ(run("x").error().sentence(), "Resposta do componente USB excedeu 64 KiB.");
}

}  // namespace
}  // namespace kivo::test_support
