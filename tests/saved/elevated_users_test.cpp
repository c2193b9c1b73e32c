// Two desktop users of one machine, each starting the client elevated through pkexec: the
// program runs with root's environment for both, and still keeps each user's saved store,
// data-protection secret and single-instance guard apart, in a root-owned folder per user that
// root makes for itself alone, whichever of its files is written first, and that root refuses
// when it finds it made otherwise.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "account/account_files.h"
#include "core/journal.h"
#include "platform/linux/linux_platform.h"
#include "platform/platform.h"
#include "saved/single_instance.h"
#include "saved/store_file.h"
#include "support/scoped_umask.h"
#include "temp_folder.h"

namespace kivo::saved {
namespace {

namespace fs = std::filesystem;

// Two accounts every Debian system has, with homes of their own.
constexpr std::uint32_t first_user = 1;   // daemon
constexpr std::uint32_t second_user = 2;  // bin

class ElevatedDesktopUsers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root's rights, as the elevated program has";
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "PKEXEC_UID", "SUDO_UID"}) {
      const char* value = std::getenv(name);
      saved_environment_[name] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    }
    // What pkexec leaves: root's home, no runtime folder, the starting user's uid.
    ::setenv("HOME", (folder_.path() / "root").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder_.path() / "root" / ".local" / "share").c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("SUDO_UID");
    previous_ = platform::current();
  }

  void TearDown() override {
    platform::install(previous_);
    for (const auto& [name, value] : saved_environment_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  // The platform of the program as pkexec starts it for uid.
  std::unique_ptr<platform::LinuxPlatform> started_by(std::uint32_t uid) {
    ::setenv("PKEXEC_UID", std::to_string(uid).c_str(), 1);
    return std::make_unique<platform::LinuxPlatform>(users());
  }

  fs::path users() const { return folder_.path() / "users"; }
  fs::path folder_of(std::uint32_t uid) const { return users() / std::to_string(uid); }

  test::TempFolder folder_;
  platform::Platform previous_;
  std::map<std::string, std::optional<std::string>> saved_environment_;
};

TEST_F(ElevatedDesktopUsers, EachKeepsItsOwnStoreSecretAndGuard) {
  const auto first = started_by(first_user);
  const auto second = started_by(second_user);
  const platform::Platform& a = first->platform();
  const platform::Platform& b = second->platform();

  // The places: one folder per user under the root-owned root, none under root's home.
  EXPECT_EQ(a.folders->local_app_data(), users() / "1");
  EXPECT_EQ(b.folders->local_app_data(), users() / "2");
  platform::install(a);
  const auto first_store = saved_store_path("client");
  platform::install(b);
  const auto second_store = saved_store_path("client");
  ASSERT_TRUE(first_store && second_store);
  EXPECT_EQ(*first_store, users() / "1" / "KivoUSB" / "saved-machines" / "client.bin");
  EXPECT_EQ(*second_store, users() / "2" / "KivoUSB" / "saved-machines" / "client.bin");

  // The secrets: what the first user's program sealed, the second user's cannot open.
  ASSERT_NE(a.data_protection, nullptr);
  ASSERT_NE(b.data_protection, nullptr);
  const std::array<std::uint8_t, 4> grant{1, 2, 3, 4};
  const auto sealed = a.data_protection->protect(grant, {});
  ASSERT_TRUE(sealed);
  EXPECT_TRUE(a.data_protection->unprotect(sealed->span(), {}));
  EXPECT_FALSE(b.data_protection->unprotect(sealed->span(), {}));

  // The guards: the second user's client starts while the first one's runs; the first user's
  // second start still meets its own.
  platform::install(a);
  const auto first_claim = acquire_single_instance();
  ASSERT_TRUE(first_claim);
  EXPECT_TRUE(first_claim->first);
  platform::install(b);
  const auto second_claim = acquire_single_instance();
  ASSERT_TRUE(second_claim);
  EXPECT_TRUE(second_claim->first);
  platform::install(a);
  const auto again = acquire_single_instance();
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->first);
}

// The unknown desktop user's sentence of the client's start.
constexpr std::string_view unknown_user = "Não foi possível identificar o usuário do Cliente.";

// The writers of a user's own files; each answers whether it wrote.
struct Writer {
  const char* name;
  std::function<bool()> write;
};

const std::array<Writer, 5> writers{{
    {"data_protection_secret",
     [] {
       const platform::DataProtection* protection = platform::current().data_protection;
       const std::array<std::uint8_t, 1> byte{7};
       return protection != nullptr && protection->protect(byte, {}).has_value();
     }},
    {"saved_store", [] { return save_saved_store("client", Store{}).has_value(); }},
    {"account_files", [] { return account::save_session_file(std::string(43, 'a'), 1); }},
    {"journal",
     [] {
       core::DiagnosticEvent event("saved.poll", "ok");
       event.finish();
       const auto path = core::diagnostics_journal_path();
       return path && fs::exists(*path);
     }},
    {"single_instance", [] { return acquire_single_instance().has_value(); }},
}};

TEST_F(ElevatedDesktopUsers, EachUserGetsAFolderOfRootsAloneWhicheverWriterComesFirst) {
  const test_support::ScopedUmask mask(022);
  for (const Writer& writer : writers) {
    fs::remove_all(users());
    for (const std::uint32_t uid : {first_user, second_user}) {
      const auto started = started_by(uid);
      platform::install(started->platform());
      EXPECT_TRUE(writer.write()) << writer.name;
      for (const fs::path& folder : {folder_of(uid), folder_of(uid) / "KivoUSB"}) {
        struct stat st {};
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << writer.name << " " << folder;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << writer.name << " " << folder;
        EXPECT_EQ(st.st_uid, 0u) << writer.name << " " << folder;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << writer.name << " " << folder;
      }
      platform::install(previous_);
    }
  }
}

struct MadeOtherwise {
  const char* name;
  // Makes the user's folder as the case has it; elsewhere is an empty folder of root's alone.
  std::function<void(const fs::path& folder, const fs::path& elsewhere)> make;
};

// A user's folder found made by someone else, open to others' writing or a link may hold what
// someone else put there: the user is not told, and nothing of theirs is written, read or made
// in it or where it leads.
TEST_F(ElevatedDesktopUsers, AFolderNotRootsAloneLeavesTheUserUnknown) {
  const std::array<MadeOtherwise, 3> cases{{
      {"owned_by_the_user",
       [](const fs::path& folder, const fs::path&) {
         fs::create_directory(folder);
         fs::permissions(folder, fs::perms::owner_all);
         ASSERT_EQ(::chown(folder.c_str(), first_user, first_user), 0);
       }},
      {"world_writable",
       [](const fs::path& folder, const fs::path&) {
         fs::create_directory(folder);
         fs::permissions(folder, fs::perms::all);
       }},
      {"a_link",
       [](const fs::path& folder, const fs::path& elsewhere) {
         fs::create_directory_symlink(elsewhere, folder);
       }},
  }};
  for (const MadeOtherwise& c : cases) {
    fs::remove_all(users());
    fs::remove_all(folder_.path() / "elsewhere");
    fs::create_directories(users());
    fs::create_directory(folder_.path() / "elsewhere");
    fs::permissions(folder_.path() / "elsewhere", fs::perms::owner_all);
    c.make(folder_of(first_user), folder_.path() / "elsewhere");
    {
      const auto started = started_by(first_user);
      platform::install(started->platform());
      const auto claim = acquire_single_instance();
      ASSERT_FALSE(claim) << c.name;
      EXPECT_EQ(claim.error().sentence(), unknown_user) << c.name;
      for (const Writer& writer : writers) {
        EXPECT_FALSE(writer.write()) << c.name << " " << writer.name;
      }
      EXPECT_FALSE(load_saved_store("client")) << c.name;
      platform::install(previous_);
    }
    EXPECT_TRUE(fs::is_empty(folder_.path() / "elsewhere")) << c.name;
    if (!fs::is_symlink(folder_of(first_user))) {
      EXPECT_TRUE(fs::is_empty(folder_of(first_user))) << c.name;
    }
  }
}

// sudo passes on variables of its caller: a PKEXEC_UID beside SUDO_UID is the caller's word.
TEST_F(ElevatedDesktopUsers, SudoNamesTheUserEvenBesideAPkexecUidOfItsCaller) {
  ::setenv("PKEXEC_UID", std::to_string(first_user).c_str(), 1);
  ::setenv("SUDO_UID", std::to_string(second_user).c_str(), 1);
  const platform::LinuxPlatform started(users());
  EXPECT_EQ(started.platform().folders->local_app_data(), folder_of(second_user));
}

// Root's own session takes its folder from HOME or XDG_DATA_HOME; when they lead through a link
// or into a folder of another user, root writes none of its files there, nor makes the folders
// the user's home lacks (su -m keeps the user's HOME).
TEST_F(ElevatedDesktopUsers, RootsOwnSessionWritesNothingIntoAUsersFolder) {
  ::unsetenv("PKEXEC_UID");
  const fs::path users_home = folder_.path() / "home-of-bin";
  fs::create_directories(users_home / ".local" / "share");
  const fs::path data_home = users_home / ".local" / "share";
  for (const fs::path& part : {users_home, data_home.parent_path(), data_home}) {
    ASSERT_EQ(::chown(part.c_str(), second_user, second_user), 0);
  }
  const fs::path bare_home = folder_.path() / "home-of-daemon";
  const fs::path local_only_home = folder_.path() / "home-of-daemon-with-local";
  fs::create_directories(bare_home);
  fs::create_directories(local_only_home / ".local");
  for (const fs::path& part : {bare_home, local_only_home, local_only_home / ".local"}) {
    ASSERT_EQ(::chown(part.c_str(), first_user, first_user), 0);
  }
  // A link of root's own: only the link stands between root's home and the user's folder.
  const fs::path link = folder_.path() / "root-home";
  fs::create_directory_symlink(users_home, link);
  struct Place {
    const char* name;
    const char* home;
    std::optional<fs::path> data_home;
  };
  const std::string link_text = link.string();
  const std::string home_text = users_home.string();
  const std::string bare_home_text = bare_home.string();
  const std::string local_only_home_text = local_only_home.string();
  const std::array<Place, 5> places{{
      {"home_through_a_link", link_text.c_str(), std::nullopt},
      {"data_home_through_a_link", "/nonexistent", link / ".local" / "share"},
      {"home_of_the_user", home_text.c_str(), std::nullopt},
      {"home_of_the_user_without_local", bare_home_text.c_str(), std::nullopt},
      {"home_of_the_user_without_share", local_only_home_text.c_str(), std::nullopt},
  }};
  for (const Place& place : places) {
    ::setenv("HOME", place.home, 1);
    if (place.data_home) {
      ::setenv("XDG_DATA_HOME", place.data_home->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
    {
      const platform::LinuxPlatform started(users());
      platform::install(started.platform());
      for (const Writer& writer : writers) {
        EXPECT_FALSE(writer.write()) << place.name << " " << writer.name;
      }
      platform::install(previous_);
    }
    EXPECT_TRUE(fs::is_empty(data_home)) << place.name;
    EXPECT_TRUE(fs::is_empty(bare_home)) << place.name;
    EXPECT_TRUE(fs::is_empty(local_only_home / ".local")) << place.name;
  }
}

// Root's own home, fresh, has neither .local nor share: root makes them, its own alone.
TEST_F(ElevatedDesktopUsers, RootsOwnSessionMakesItsDataFolderInItsOwnHome) {
  ::unsetenv("PKEXEC_UID");
  ::unsetenv("XDG_DATA_HOME");
  const test_support::ScopedUmask mask(022);
  const fs::path home = folder_.path() / "root";
  fs::create_directory(home);
  fs::permissions(home, fs::perms::owner_all);
  for (const Writer& writer : writers) {
    fs::remove_all(home / ".local");
    const platform::LinuxPlatform started(users());
    platform::install(started.platform());
    EXPECT_TRUE(writer.write()) << writer.name;
    platform::install(previous_);
    for (const fs::path& folder : {home / ".local", home / ".local" / "share"}) {
      struct stat st {};
      ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << writer.name << " " << folder;
      EXPECT_EQ(st.st_uid, 0u) << writer.name << " " << folder;
      EXPECT_EQ(st.st_mode & 07777, 0700u) << writer.name << " " << folder;
    }
  }
}

}  // namespace
}  // namespace kivo::saved
