// The single-instance guard with the Linux instance lock in a private temporary folder: the key
// of the profile path, a second claim that reaches the first, a peer of another user that is
// ignored, the fallback folder (made when missing) and the stale socket file.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/linux/known_folders.h"
#include "platform/linux/single_instance_linux.h"
#include "platform/platform.h"
#include "saved/single_instance.h"
#include "saved/tray_signals.h"
#include "temp_folder.h"

namespace kivo::saved {
namespace {

namespace fs = std::filesystem;

// Waits (on the real clock, with a wide margin) until the first instance took a request.
bool show_requested() {
  for (int i = 0; i < 500; ++i) {
    if (tray_command.load() == tray_show_main_window) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class SingleInstance : public ::testing::Test {
 protected:
  SingleInstance() {
    fs::create_directory(runtime());
    fs::permissions(runtime(), fs::perms::owner_all);
    previous_ = platform::current();
    platform::Platform installed = previous_;
    installed.instances = &locks_;
    installed.folders = &folders_;
    platform::install(installed);
    if (const char* home = std::getenv("HOME")) home_ = home;
    ::setenv("HOME", "/home/Ana.Souza", 1);
    tray_command.store(tray_none);
  }
  ~SingleInstance() override {
    platform::install(previous_);
    if (home_) ::setenv("HOME", home_->c_str(), 1);
    tray_command.store(tray_none);
  }

  fs::path runtime() const { return folder_.path() / "runtime"; }
  fs::path socket_path() const {
    return runtime() / ("Vimbo.Client.Resident.v1." + instance_key("/home/ana.souza") + ".sock");
  }

  test::TempFolder folder_;
  platform::LinuxInstanceLocks locks_{folder_.path() / "runtime", folder_.path() / "local"};
  // Not elevated: the profile is $HOME.
  platform::LinuxKnownFolders folders_;
  platform::Platform previous_;
  std::optional<std::string> home_;
};

TEST_F(SingleInstance, KeyIgnoresLetterCaseOfTheProfilePath) {
  EXPECT_EQ(instance_key("/home/Ana.Souza"), instance_key("/HOME/ana.souza"));
  EXPECT_EQ(instance_key("/home/ÉLIO"), instance_key("/home/élio"));
  EXPECT_NE(instance_key("/home/ana"), instance_key("/home/bia"));
  EXPECT_EQ(instance_key("/home/ana").size(), 24u);
}

TEST_F(SingleInstance, SecondClaimAnswersAnotherInstanceAndTheFirstShows) {
  auto first = acquire_single_instance();
  ASSERT_TRUE(first) << first.error().sentence();
  EXPECT_TRUE(first->first);
  EXPECT_TRUE(fs::exists(socket_path()));

  ::setenv("HOME", "/HOME/ANA.SOUZA", 1);  // the same profile in other letters
  auto second = acquire_single_instance();
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->first);
  EXPECT_TRUE(show_requested());

  // Released, the lock goes to the next start, and the socket file with it.
  first->guard.reset();
  EXPECT_FALSE(fs::exists(socket_path()));
  auto third = acquire_single_instance();
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->first);
}

TEST_F(SingleInstance, AnotherInstanceEvenWhenNothingListens) {
  auto first = acquire_single_instance();
  ASSERT_TRUE(first);
  fs::remove(socket_path());
  auto second = acquire_single_instance();
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->first);
}

TEST_F(SingleInstance, StaleSocketFileIsReplacedUnderTheLock) {
  std::ofstream(socket_path()) << "left behind";
  auto first = acquire_single_instance();
  ASSERT_TRUE(first) << first.error().sentence();
  ASSERT_TRUE(acquire_single_instance());
  EXPECT_TRUE(show_requested());
}

TEST_F(SingleInstance, PeerOfAnotherUserChangesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a second user id";
  auto first = acquire_single_instance();
  ASSERT_TRUE(first);
  // Opened for the test so that the other user can reach the socket at all.
  fs::permissions(folder_.path(), fs::perms::all);
  fs::permissions(runtime(), fs::perms::all);
  fs::permissions(socket_path(), fs::perms::all);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path().c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(4);
    // The listener may already have closed the connection unread; the send's result says nothing.
    const char byte = 1;
    (void)::send(fd, &byte, 1, MSG_NOSIGNAL);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(tray_command.load(), tray_none);
}

TEST_F(SingleInstance, RuntimeFolderOpenToOthersFallsBackToThePrivateFolder) {
  fs::permissions(runtime(), fs::perms::owner_all | fs::perms::group_exec);
  fs::create_directory(folder_.path() / "local");
  auto first = acquire_single_instance();
  ASSERT_TRUE(first) << first.error().sentence();
  EXPECT_TRUE(fs::exists(folder_.path() / "local" / "KivoUSB" / "run" /
                         ("Vimbo.Client." + instance_key("/home/ana.souza") + ".lock")));
  EXPECT_FALSE(fs::exists(socket_path()));
}

// A fresh account has no data folder yet: it is made, for its owner alone.
TEST_F(SingleInstance, AMissingDataFolderIsMadeForItsOwner) {
  fs::remove_all(runtime());
  ASSERT_FALSE(fs::exists(folder_.path() / "local"));
  auto first = acquire_single_instance();
  ASSERT_TRUE(first) << first.error().sentence();
  EXPECT_TRUE(first->first);
  for (const fs::path& made : {folder_.path() / "local", folder_.path() / "local" / "KivoUSB",
                               folder_.path() / "local" / "KivoUSB" / "run"}) {
    struct stat info {};
    ASSERT_EQ(::stat(made.c_str(), &info), 0) << made;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
  }
}

TEST_F(SingleInstance, WithoutUsableHomeOrPlaceTheSentences) {
  ::unsetenv("HOME");
  EXPECT_EQ(acquire_single_instance().error().sentence(),
            "Não foi possível identificar o usuário do Cliente.");
  ::setenv("HOME", "/home/\xff", 1);
  EXPECT_EQ(acquire_single_instance().error().sentence(),
            "Não foi possível identificar o usuário do Cliente.");
  ::setenv("HOME", "/home/ana", 1);
  fs::remove_all(runtime());
  std::ofstream(folder_.path() / "local") << "not a folder";
  EXPECT_EQ(acquire_single_instance().error().sentence(),
            "Não foi possível verificar a instância do Cliente.");
}

}  // namespace
}  // namespace kivo::saved
