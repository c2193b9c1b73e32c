// The desktop user's Downloads folder: the user-dirs.dirs reader as a table, the home of the user
// database rather than $HOME, and the file read with that user's rights.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "files_fixture.h"
#include "platform/linux/known_folders.h"
#include "platform/linux/user_dirs.h"
#include "platform/platform.h"
#include "transfer/received_folder.h"

namespace kivo::platform {
namespace {

// One user-dirs.dirs text and the folder expected from it, or nullopt where no usable line exists.
struct DirsCase {
  std::string text;
  std::optional<std::filesystem::path> folder;
};

TEST(UserDirs, DownloadLine) {
  const std::filesystem::path home = "/home/ana";
  // $HOME expands from the given home only when followed by a slash or the closing quote. Values
  // must be double-quoted and absolute after expansion. A backslash escapes a quote, and doubled
  // slashes collapse. A relative line is skipped in favour of an absolute one, earlier or later.
  // Unquoted, unterminated, trailing-text, NUL, commented, misnamed or empty input yields nothing.
  const std::vector<DirsCase> cases = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Baixados\"\n", "/home/ana/Baixados"},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"",
       "/home/ana/Downloads"},
      {"  XDG_DOWNLOAD_DIR=\"/srv/files\"  \r\n", "/srv/files"},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", "/home/ana"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/My \\\"Files\\\"\"\n", "/home/ana/My \"Files\""},
      {"XDG_DOWNLOAD_DIR=\"$HOME//x\"\n", "/home/ana/x"},
      {"XDG_DOWNLOAD_DIR=\"a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n", "/home/ana/b"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/b\"\nXDG_DOWNLOAD_DIR=\"relative\"\n", "/home/ana/b"},
      {"XDG_DOWNLOAD_DIR=\"relative\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=$HOME/b\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/b\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/b\" x\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/b\\", std::nullopt},
      {std::string("XDG_DOWNLOAD_DIR=\"/a\0b\"", 24), std::nullopt},
      {"#XDG_DOWNLOAD_DIR=\"$HOME/b\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIRS=\"$HOME/b\"\n", std::nullopt},
      {"$HOMEX", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOMEX/b\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_download_dir(c.text, home), c.folder) << c.text;
}

class DownloadsFolder : public ::testing::Test {
 protected:
  // Each test uses a home under the world's root with an empty .config, set as the desktop user's
  // home.
  void SetUp() override {
    home_ = world_.root() / "home";
    std::filesystem::create_directories(home_ / ".config");
    world_.fake_user.desktop->home = home_;
  }

  transfer::FilesWorld world_;
  std::filesystem::path home_;
};

TEST_F(DownloadsFolder, FromTheDesktopUsersHomeNeverFromHOME) {
  const LinuxKnownFolders folders(&world_.fake_user);
  // HOME is set to /root to show it is ignored. The desktop user's home decides both the default
  // Downloads and the $HOME expansion.
  const char* saved = std::getenv("HOME");
  ::setenv("HOME", "/root", 1);
  EXPECT_EQ(folders.downloads(), home_ / "Downloads");
  transfer::write_file(home_ / ".config" / "user-dirs.dirs",
                       "XDG_DOWNLOAD_DIR=\"$HOME/Baixados\"\n");
  EXPECT_EQ(folders.downloads(), home_ / "Baixados");
  if (saved != nullptr) ::setenv("HOME", saved, 1);

  // A link in the settings' place is not read.
  std::filesystem::rename(home_ / ".config" / "user-dirs.dirs", home_ / "dirs");
  std::filesystem::create_symlink(home_ / "dirs", home_ / ".config" / "user-dirs.dirs");
  EXPECT_EQ(folders.downloads(), home_ / "Downloads");

  // Without a desktop user there is no folder, and the same holds for a LinuxKnownFolders built
  // with no argument.
  world_.fake_user.desktop.reset();
  EXPECT_EQ(folders.downloads(), std::nullopt);
  EXPECT_EQ(LinuxKnownFolders().downloads(), std::nullopt);
}

// The real switch to uid 65534, with a home of the test's choosing.
class NobodyAtHome final : public NormalUser {
 public:
  // Forwards every call to the real user and replaces only the home of the desktop user it
  // reports. The real identity switch therefore runs against a home the test created.
  NobodyAtHome(NormalUser& real, std::filesystem::path home)
      : real_(real), home_(std::move(home)) {}
  ThreadFileIdentity thread_identity() const override { return real_.thread_identity(); }
  bool elevated() const override { return real_.elevated(); }
  std::optional<FileUser> desktop_user() const override {
    auto user = real_.desktop_user();
    if (user) user->home = home_;
    return user;
  }
  bool set_thread_user(const FileUser& user) override { return real_.set_thread_user(user); }
  void revert_thread_user() override { real_.revert_thread_user(); }

 private:
  NormalUser& real_;
  std::filesystem::path home_;
};

TEST_F(DownloadsFolder, ReadAsTheDesktopUser) {
  // Switching the thread's user needs root, so the test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  world_.use_real_user("65534");
  NobodyAtHome nobody(*current().normal_user, home_);
  LinuxKnownFolders folders(&nobody);
  current().normal_user = &nobody;
  current().folders = &folders;

  const auto settings = home_ / ".config" / "user-dirs.dirs";
  transfer::write_file(settings, "XDG_DOWNLOAD_DIR=\"$HOME/Baixados\"\n");
  ::chmod(settings.c_str(), 0644);
  // With mode 0644 the switched user can read the file, so its Baixados line decides the folder.
  EXPECT_EQ(transfer::transfer_folder_path(), home_ / "Baixados" / "Vimbo");
  // Root's alone: that user cannot read it, so the default stands.
  ::chmod(settings.c_str(), 0600);
  EXPECT_EQ(transfer::transfer_folder_path(), home_ / "Downloads" / "Vimbo");
  // After the reads, the thread's file identity is back to root, so the switch was reverted.
  EXPECT_EQ(nobody.thread_identity().file_uid, 0u);
}

TEST_F(DownloadsFolder, MissingDownloadsIsItsOwnSentence) {
  // With no folder source the path fails with its own Downloads-missing sentence.
  current().folders = nullptr;
  EXPECT_EQ(transfer::transfer_folder_path().error().sentence(),
            transfer::downloads_missing_sentence);
}

}  // namespace
}  // namespace kivo::platform
