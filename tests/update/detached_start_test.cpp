#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/installer_files.h"
#include "platform/linux/processes.h"
#include "support/temp_platform.h"

namespace kivo::platform {
namespace {

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Waits for a file a started program writes, with a margin a loaded machine keeps.
bool wait_for(const std::filesystem::path& path) {
  for (int i = 0; i < 3000; ++i) {
    if (std::filesystem::exists(path) && !read_all(path).empty() && read_all(path).back() == '\n') {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(DetachedStart, AScriptStartedFromItsDescriptorOutlivesItsOwner) {
  test_support::TempPlatform temp;
  const auto script = temp.root() / "installer.sh";
  const auto marker = temp.root() / "started.txt";
  // The script waits for its owner to be gone, then writes its arguments, its session and
  // whether a loader variable reached it.
  {
    std::ofstream out(script);
    out << "#!/bin/sh\nsleep 0.3\n"
        << "sid=$(ps -o sid= -p $$ | tr -d ' ')\n"
        << "echo \"$# $1 sid=$sid ld=${LD_PRELOAD:-none}\" > "
        << marker.string() << ".tmp\nmv " << marker.string() << ".tmp " << marker.string() << "\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  // Closing the file after opening leaves nothing behind; the start must work from the
  // descriptor alone, with the path gone.
  auto file = open_file_for_reading(script);
  ASSERT_TRUE(file.has_value());
  std::filesystem::remove(script);

  // The owner is a process of its own that ends right after the start.
  const pid_t owner = ::fork();
  ASSERT_GE(owner, 0);
  if (owner == 0) {
    LinuxProcesses processes;
    const auto started = processes.start_detached(*file, "installer.exe", {"/KIVOUPDATE=1"},
                                                  {"PATH=/usr/bin:/bin", "LD_PRELOAD=/x.so"});
    ::_exit(started ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(owner, &status, 0), owner);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(wait_for(marker));
  const std::string line = read_all(marker);
  EXPECT_TRUE(line.starts_with("1 /KIVOUPDATE=1 sid=")) << line;
  EXPECT_TRUE(line.ends_with(" ld=none\n")) << line;
  // Not the session of the test (nor of its owner, which had the test's).
  EXPECT_EQ(line.find("sid=" + std::to_string(::getsid(0)) + " "), std::string::npos) << line;
}

TEST(DetachedStart, AFileTheSystemCannotRunIsAnError) {
  test_support::TempPlatform temp;
  const auto program = temp.root() / "setup.exe";
  std::ofstream(program, std::ios::binary) << "MZ" << std::string(200, '\0');
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  auto file = open_file_for_reading(program);
  ASSERT_TRUE(file.has_value());
  LinuxProcesses processes;
  if (std::filesystem::exists("/proc/sys/fs/binfmt_misc/status") &&
      std::filesystem::directory_iterator("/proc/sys/fs/binfmt_misc") !=
          std::filesystem::directory_iterator()) {
    // A handler for Windows programs may be registered on this machine.
    std::size_t handlers = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/sys/fs/binfmt_misc")) {
      const auto name = entry.path().filename().string();
      handlers += (name != "status" && name != "register") ? 1 : 0;
    }
    if (handlers > 0) GTEST_SKIP() << "binary format handlers are registered";
  }
  const auto started = processes.start_detached(*file, "setup.exe", {"/KIVOUPDATE=1"}, {});
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().code, ENOEXEC);
  // A closed descriptor is refused before anything starts.
  EXPECT_EQ(processes.start_detached(UniqueFd(), "x", {}, {}).error().code, EBADF);
}

}  // namespace
}  // namespace kivo::platform
