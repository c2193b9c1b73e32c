// The Linux relaunch through pkexec, with fake pkexec programs: the command line the elevated
// copy gets, the hand-over, and pkexec's own codes for a dismissed or refused prompt.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/linux/elevation_linux.h"
#include "platform/platform.h"
#include "support/temp_platform.h"

namespace kivo::platform {
namespace {

// Each test runs with DISPLAY pinned to ":42" and XAUTHORITY cleared, so the relaunch command line
// that carries the display can be checked exactly; fake pkexec scripts are written into the
// temporary root.
class LinuxRelaunchTest : public ::testing::Test {
 protected:
  // Saves the caller's values before they are overwritten, so the destructor can put them back.
  LinuxRelaunchTest() {
    if (const char* display = std::getenv("DISPLAY")) saved_display_ = display;
    if (const char* xauthority = std::getenv("XAUTHORITY")) saved_xauthority_ = xauthority;
    ::setenv("DISPLAY", ":42", 1);
    ::unsetenv("XAUTHORITY");
  }
  // DISPLAY is unset again if it had no value before; XAUTHORITY is only set back when it had one,
  // and otherwise stays cleared from the constructor.
  ~LinuxRelaunchTest() override {
    if (saved_display_) ::setenv("DISPLAY", saved_display_->c_str(), 1); else ::unsetenv("DISPLAY");
    if (saved_xauthority_) ::setenv("XAUTHORITY", saved_xauthority_->c_str(), 1);
  }

  // Every call writes the same "pkexec" path in the root, so a later call replaces the earlier
  // script. owner_all makes it executable by the owner, which the relaunch needs in order to run
  // it.
  std::filesystem::path fake_pkexec(const std::string& body) {
    const auto path = platform_.root() / "pkexec";
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }

  std::string read(const std::filesystem::path& path) {
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
  }

  test_support::TempPlatform platform_;
  std::optional<std::string> saved_display_;
  std::optional<std::string> saved_xauthority_;
};

// The script stands in for pkexec: it records its own pid, its arguments one per line and its
// working folder, then execs its arguments. Because exec keeps the pid, the recorded pid is the
// sleep itself.
TEST_F(LinuxRelaunchTest, TheElevatedCopyGetsTheDisplayTheProgramAndItsParameters) {
  const auto pid_file = platform_.root() / "pid";
  const auto args_file = platform_.root() / "args";
  const auto folder_file = platform_.root() / "folder";
  const auto pkexec = fake_pkexec("echo $$ > '" + pid_file.string() + "'\n" +
                                  "printf '%s\\n' \"$@\" > '" + args_file.string() + "'\n" +
                                  "pwd > '" + folder_file.string() + "'\n" + "exec \"$@\"");
  LinuxElevation elevation(*current().processes, pkexec);
  // sleep keeps running: the launch is handed over once it runs, without waiting for its end.
  const auto launched =
      elevation.relaunch_elevated("/bin/sleep", "30 \"--kivo-elevated\"", platform_.root());
  ASSERT_TRUE(launched);
  // The 30-second sleep is killed and reaped here so it does not outlive the test.
  const pid_t pid = std::stoi(read(pid_file));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // The relaunch puts "/usr/bin/env DISPLAY=:42" in front of the program and splits the parameter
  // text: "30 \"--kivo-elevated\"" becomes "30" and "--kivo-elevated", with the quotes dropped.
  EXPECT_EQ(read(args_file), "/usr/bin/env\nDISPLAY=:42\n/bin/sleep\n30\n--kivo-elevated\n");
  EXPECT_EQ(read(folder_file), platform_.root().string() + "\n");
}

// env takes leading NAME=value words as assignments, so a path containing '=' must still end up as
// the process's own program path.
TEST_F(LinuxRelaunchTest, AProgramWhosePathHoldsAnEqualsSignIsStartedByThatPath) {
  const auto folder = platform_.root() / "a=b";
  std::filesystem::create_directories(folder);
  const auto program = folder / "sleep";
  std::filesystem::copy_file("/bin/sleep", program);
  const auto pid_file = platform_.root() / "pid";
  LinuxElevation elevation(*current().processes,
                           fake_pkexec("echo $$ > '" + pid_file.string() + "'\nexec \"$@\""));
  const auto launched = elevation.relaunch_elevated(program, "\"30\"", platform_.root());
  ASSERT_TRUE(launched) << launched.error();
  const pid_t pid = std::stoi(read(pid_file));
  // The hand-over saw the program itself run, with its parameters.
  std::string command_line = read("/proc/" + std::to_string(pid) + "/cmdline");
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // /proc cmdline separates arguments with NUL and ends with one, so "path\0" "30\0" turns into
  // "path 30 " with a trailing space.
  std::replace(command_line.begin(), command_line.end(), '\0', ' ');
  EXPECT_EQ(command_line, program.string() + " 30 ");
}

// pkexec's exit code 126 maps to elevation_error_cancelled, and 127 maps to the error value 5.
TEST_F(LinuxRelaunchTest, PkexecsOwnCodesAreTheRefusedAndTheDeniedPrompt) {
  {
    LinuxElevation elevation(*current().processes, fake_pkexec("exit 126"));
    const auto launched = elevation.relaunch_elevated("/bin/true", "", platform_.root());
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error(), elevation_error_cancelled);
  }
  {
    LinuxElevation elevation(*current().processes, fake_pkexec("exit 127"));
    const auto launched = elevation.relaunch_elevated("/bin/true", "", platform_.root());
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error(), 5U);
  }
}

// /bin/true exits at once with 0; a program that has already finished still counts as launched.
TEST_F(LinuxRelaunchTest, AProgramThatEndedOnItsOwnWasLaunched) {
  LinuxElevation elevation(*current().processes, fake_pkexec("exec \"$@\""));
  EXPECT_TRUE(elevation.relaunch_elevated("/bin/true", "--kivo-elevated", platform_.root()));
}

// No file exists at the given pkexec path, so starting it fails and the error value is 2.
TEST_F(LinuxRelaunchTest, AMissingPkexecIsALaunchFailure) {
  LinuxElevation elevation(*current().processes, platform_.root() / "missing-pkexec");
  const auto launched = elevation.relaunch_elevated("/bin/true", "", platform_.root());
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error(), 2U);
}

// With no pkexec path given, current_executable still resolves the running test binary.
TEST_F(LinuxRelaunchTest, TheRunningProgramIsKnownByItsFile) {
  LinuxElevation elevation(*current().processes);
  const auto self = elevation.current_executable();
  ASSERT_TRUE(self);
  EXPECT_EQ(self->filename(), "test_app");
}

}  // namespace
}  // namespace kivo::platform
