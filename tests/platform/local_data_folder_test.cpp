// The local application data folder as every writer of the program's own files opens it: made
// for its owner alone when missing, refused when someone else could have put or could change
// what is in it, and, running as root, reached without following any link and made only inside
// folders of root's alone.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "platform/protected_files.h"
#include "support/scoped_umask.h"
#include "support/temp_platform.h"

namespace kivo::platform {
namespace {

namespace fs = std::filesystem;

struct stat status_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

class LocalDataFolder : public ::testing::Test {
 protected:
  fs::path root() const { return temp_.root(); }

  test_support::TempPlatform temp_;
};

TEST_F(LocalDataFolder, AMissingFolderIsMadeForItsOwnerAloneWhateverTheUmask) {
  const test_support::ScopedUmask mask(022);
  const fs::path local = root() / "users" / "1000";
  ASSERT_TRUE(open_private_folder(local, fs::path("KivoUSB") / "logs"));
  const fs::path logs = local / "KivoUSB" / "logs";
  for (const fs::path& made : {root() / "users", local, logs.parent_path(), logs}) {
    const struct stat st = status_of(made);
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << made;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << made;
    EXPECT_EQ(st.st_uid, ::geteuid()) << made;
  }
  // An existing folder of its owner, closed to others, is used as it is.
  ASSERT_TRUE(open_local_data_folder(local));
  EXPECT_EQ(status_of(local).st_mode & 07777, 0700u);
}

struct RefusedCase {
  const char* name;
  bool needs_root;
  // Prepares the folder local (inside the test's root) as the case has it.
  std::function<void(const fs::path& root, const fs::path& local)> prepare;
  // Where local is, inside the test's root.
  const char* local = "users/1000";
};

// Every entry below root with its type, permissions and owner, links not followed.
std::set<std::tuple<std::string, mode_t, uid_t>> tree_of(const fs::path& root) {
  std::set<std::tuple<std::string, mode_t, uid_t>> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const struct stat st = status_of(entry.path());
    tree.emplace(entry.path().lexically_relative(root).string(), st.st_mode, st.st_uid);
  }
  return tree;
}

class LocalDataFolderRefusal : public LocalDataFolder,
                               public ::testing::WithParamInterface<RefusedCase> {};

// Anything else than a folder of the program's user that only it may change is refused, and
// nothing is written into it or where it leads.
TEST_P(LocalDataFolderRefusal, IsRefusedAndLeftAsItIs) {
  const RefusedCase& c = GetParam();
  if (c.needs_root && ::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  const fs::path local = root() / c.local;
  fs::create_directories(root() / "users");
  fs::create_directories(root() / "elsewhere");
  c.prepare(root(), local);
  const auto before = tree_of(root());
  EXPECT_FALSE(open_local_data_folder(local));
  EXPECT_FALSE(open_private_folder(local, fs::path("KivoUSB") / "logs"));
  EXPECT_FALSE(fs::exists(local / "KivoUSB"));
  EXPECT_TRUE(fs::is_empty(root() / "elsewhere"));
  EXPECT_EQ(tree_of(root()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LocalDataFolderRefusal,
    ::testing::Values(
        RefusedCase{"owned_by_another_user", true,
                    [](const fs::path&, const fs::path& local) {
                      fs::create_directory(local);
                      fs::permissions(local, fs::perms::owner_all);
                      ASSERT_EQ(::chown(local.c_str(), 1000, 1000), 0);
                    }},
        RefusedCase{"world_writable", false,
                    [](const fs::path&, const fs::path& local) {
                      fs::create_directory(local);
                      fs::permissions(local, fs::perms::all);
                    }},
        RefusedCase{"world_writable_with_the_sticky_bit", false,
                    [](const fs::path&, const fs::path& local) {
                      fs::create_directory(local);
                      fs::permissions(local, fs::perms::all | fs::perms::sticky_bit);
                    }},
        RefusedCase{"not_a_folder", false,
                    [](const fs::path&, const fs::path& local) {
                      std::ofstream(local) << "a file";
                    }},
        // Someone else may rename the folder away and put another in its place.
        RefusedCase{"in_a_parent_others_may_change", false,
                    [](const fs::path& root, const fs::path& local) {
                      fs::permissions(root / "users", fs::perms::all);
                      fs::create_directory(local);
                      fs::permissions(local, fs::perms::owner_all);
                    }},
        RefusedCase{"in_a_parent_of_another_user", true,
                    [](const fs::path& root, const fs::path& local) {
                      fs::create_directory(local);
                      fs::permissions(local, fs::perms::owner_all);
                      ASSERT_EQ(::chown((root / "users").c_str(), 1000, 1000), 0);
                    }},
        // Root's own session with HOME in a user's home: root makes no folder there, which
        // would take the place of the user's own.
        RefusedCase{"missing_in_a_home_of_another_user", true,
                    [](const fs::path&, const fs::path& local) {
                      const fs::path home = local.parent_path().parent_path();
                      fs::create_directory(home);
                      fs::permissions(home, fs::perms::owner_all);
                      ASSERT_EQ(::chown(home.c_str(), 1000, 1000), 0);
                    },
                    "home/.local/share"},
        RefusedCase{"missing_in_a_folder_of_another_user", true,
                    [](const fs::path&, const fs::path& local) {
                      const fs::path home = local.parent_path().parent_path();
                      fs::create_directories(local.parent_path());
                      for (const fs::path& part : {home, local.parent_path()}) {
                        ASSERT_EQ(::chown(part.c_str(), 1000, 1000), 0);
                      }
                    },
                    "home/.local/share"},
        // Root's folders admit no group either.
        RefusedCase{"group_writable_for_root", true,
                    [](const fs::path&, const fs::path& local) {
                      fs::create_directory(local);
                      fs::permissions(local, fs::perms::owner_all | fs::perms::group_all);
                    }},
        RefusedCase{"missing_in_a_folder_of_root_a_group_may_change", true,
                    [](const fs::path& root, const fs::path&) {
                      fs::permissions(root / "users", fs::perms::owner_all | fs::perms::group_all);
                    }},
        // The folder itself a link to a private folder elsewhere.
        RefusedCase{"a_link", true,
                    [](const fs::path& root, const fs::path& local) {
                      fs::permissions(root / "elsewhere", fs::perms::owner_all);
                      fs::create_directory_symlink(root / "elsewhere", local);
                    }},
        // A folder above it a link: HOME or XDG_DATA_HOME of root's own session leading into
        // a place someone else made.
        RefusedCase{"below_a_link", true,
                    [](const fs::path& root, const fs::path&) {
                      fs::remove(root / "users");
                      fs::create_directory_symlink(root / "elsewhere", root / "users");
                    }}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(LocalDataFolder, OnlyAnAbsolutePathWithoutStepsBackIsOpened) {
  EXPECT_FALSE(open_local_data_folder("relative/local"));
  fs::create_directories(root() / "a" / "b");
  EXPECT_FALSE(open_local_data_folder(root() / "a" / ".." / "b"));
  EXPECT_TRUE(open_local_data_folder(root() / "a" / "." / "b"));
}

}  // namespace
}  // namespace kivo::platform
