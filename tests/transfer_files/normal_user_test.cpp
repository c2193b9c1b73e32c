// The normal-user scope over the faked facility (identity checks, nesting, reverting), and as
// root with the real switch to the desktop user 65534.
#include "transfer/normal_user.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "base/crypto.h"
#include "files_fixture.h"
#include "platform/platform.h"
#include "transfer/received_folder.h"

namespace kivo::transfer {
namespace {

// Reports the scope depth as seen from inside the work: 1 for a single scope.
Result<int> count_depth() { return static_cast<int>(normal_user_scope_depth()); }

// The fake process and desktop user are both 1000, so the work runs without a switch and the depth
// returns to 0.
TEST(NormalUser, ProcessThatIsTheDesktopUserRunsWithoutSwitching) {
  FilesWorld world;
  EXPECT_EQ(*run_as_normal_user(count_depth), 1);
  EXPECT_EQ(world.fake_user.switches(), 0);
  EXPECT_EQ(normal_user_scope_depth(), 0u);

  // Not elevated, yet another user than the desktop's: nothing to run as.
  world.fake_user.desktop->uid = 1001;
  EXPECT_EQ(run_as_normal_user(count_depth).error().sentence(), user_rights_sentence);
}

// An elevated process switches the thread's file uid to the desktop user's 1000, reverts once, and
// ends on the process identity again.
TEST(NormalUser, ElevatedProcessSwitchesAndReverts) {
  FilesWorld world;
  world.fake_user.process_uid = 0;
  world.fake_user.process_gid = 0;
  world.fake_user.is_elevated = true;
  const auto inside = run_as_normal_user([&]() -> Result<std::uint32_t> {
    return world.fake_user.thread_identity().file_uid;
  });
  EXPECT_EQ(*inside, 1000u);
  EXPECT_EQ(world.fake_user.switches(), 1);
  EXPECT_EQ(world.fake_user.reverts(), 1);
  EXPECT_TRUE(world.fake_user.thread_identity().is_process_identity());

  // The work's own failure passes through unchanged.
  const auto failed = run_as_normal_user([]() -> Result<void> {
    return base::error_from_static("Outra frase.");
  });
  EXPECT_EQ(failed.error().sentence(), "Outra frase.");
  // The revert happens even when the work fails.
  EXPECT_EQ(world.fake_user.reverts(), 2);

  // A refused switch: T1, and the work does not run.
  world.fake_user.refuse_switch = true;
  bool ran = false;
  const auto refused = run_as_normal_user([&]() -> Result<void> {
    ran = true;
    return {};
  });
  EXPECT_EQ(refused.error().sentence(), user_rights_sentence);
  EXPECT_FALSE(ran);
}

// The threadsafe style re-runs the test program for the statement, so the fake world is built in
// the child; an empty pattern accepts any output as long as the program dies.
TEST(NormalUserDeathTest, AThreadThatStaysSwitchedEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        FilesWorld world;
        world.fake_user.process_uid = 0;
        world.fake_user.process_gid = 0;
        world.fake_user.is_elevated = true;
        world.fake_user.revert_does_nothing = true;
        (void)run_as_normal_user([]() -> Result<void> { return {}; });
      },
      "");
}

TEST(NormalUser, RefusesRootAnUnknownUserAndAThreadThatActsAsSomeoneElse) {
  FilesWorld world;
  world.fake_user.process_uid = 0;
  world.fake_user.process_gid = 0;
  world.fake_user.is_elevated = true;

  // A desktop user of uid 0 and a missing desktop user are both refused; a valid one yields a
  // token that impersonates.
  world.fake_user.desktop->uid = 0;
  EXPECT_EQ(normal_user_token().error().sentence(), user_rights_sentence);
  world.fake_user.desktop.reset();
  EXPECT_EQ(normal_user_token().error().sentence(), user_rights_sentence);
  world.fake_user.desktop = platform::FileUser{1000, 1000, {1000}, world.root()};
  EXPECT_TRUE(normal_user_token()->impersonate);

  // The thread already carries another identity when the outermost scope begins.
  world.fake_user.force_thread_identity(5, 5);
  bool ran = false;
  EXPECT_FALSE(run_as_normal_user([&]() -> Result<void> {
                 ran = true;
                 return {};
               }).has_value());
  EXPECT_FALSE(ran);
  world.fake_user.revert_thread_user();

  // A nested scope after something replaced the identity the outer one set.
  const auto outer = run_as_normal_user([&]() -> Result<void> {
    // The inner scope finds 7/7 in place of the identity the outer scope set; its error propagates
    // out, and the thread still ends on the process identity.
    world.fake_user.force_thread_identity(7, 7);
    const auto inner = run_as_normal_user(count_depth);
    if (!inner) return std::unexpected(inner.error());
    return {};
  });
  EXPECT_EQ(outer.error().sentence(), user_rights_sentence);
  EXPECT_TRUE(world.fake_user.thread_identity().is_process_identity());
}

// Opens scopes inside each other until one is refused; the depth it was refused at.
Result<int> nest_until_refused() {
  // Each level opens one more scope; when the innermost call is refused, the level above returns
  // its own depth + 1, the depth of the refused attempt. With 64 allowed, that is 65.
  return run_as_normal_user([]() -> Result<int> {
    auto inner = nest_until_refused();
    if (!inner) return static_cast<int>(normal_user_scope_depth()) + 1;
    return inner;
  });
}

TEST(NormalUser, ScopesNestSixtyFourDeep) {
  FilesWorld world;
  EXPECT_EQ(*nest_until_refused(), 65);
  EXPECT_EQ(normal_user_scope_depth(), 0u);
}

// The guard removes what it registered unless committed; after a move only the new owner acts, and
// b, never registered, survives.
TEST(NormalUser, ReceivedFilesGuardRemovesUnlessCommitted) {
  FilesWorld world;
  const auto folder = world.root() / "receive";
  std::filesystem::create_directories(folder);
  write_file(folder / "a", "1");
  write_file(folder / "b", "2");
  write_file(folder / ".part", "3");
  {
    ReceivedFiles guard(folder);
    guard.add_temporary(folder / ".part");
    guard.add_temporary(folder / "a");
    guard.published(folder / "a", folder / "a");
    ReceivedFiles moved(std::move(guard));
  }
  EXPECT_FALSE(std::filesystem::exists(folder / "a"));
  EXPECT_FALSE(std::filesystem::exists(folder / ".part"));
  // Not created by that receive: it stays, and so does its folder.
  EXPECT_TRUE(std::filesystem::exists(folder / "b"));

  std::filesystem::remove(folder / "b");
  write_file(folder / "c", "3");
  {
    ReceivedFiles guard(folder);
    guard.add_temporary(folder / "c");
    guard.published(folder / "c", folder / "c");
    guard.commit();
  }
  EXPECT_TRUE(std::filesystem::exists(folder / "c"));
  std::filesystem::remove(folder / "c");
  { ReceivedFiles guard(folder); }
  EXPECT_FALSE(std::filesystem::exists(folder));
}

// As root: the desktop user 65534 (nobody) through the real per-thread switch.
class AsDesktopUser : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs only with an effective uid of 0, switching to the real desktop user 65534.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    world_.use_real_user("65534");
  }

  // Read through the installed Linux implementation, so it reflects the calling thread only.
  platform::ThreadFileIdentity identity() const {
    return platform::current().normal_user->thread_identity();
  }

  FilesWorld world_;
};

// The calling thread's supplementary groups.
std::vector<gid_t> thread_groups() {
  // getgroups with size 0 returns the count; the second call fills the list, which is trimmed to
  // what it actually returned.
  std::vector<gid_t> groups(static_cast<std::size_t>(::getgroups(0, nullptr)));
  const int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
  groups.resize(static_cast<std::size_t>(count));
  return groups;
}

// Inside, the file uid and gid are 65534 and the groups shrink to 65534 alone; afterwards root's
// identity and groups are back.
TEST_F(AsDesktopUser, WorkRunsAsThatUserAndTheThreadComesBack) {
  const auto groups_before = thread_groups();
  std::vector<gid_t> groups_inside;
  const auto inside = run_as_normal_user([&]() -> Result<platform::ThreadFileIdentity> {
    groups_inside = thread_groups();
    return identity();
  });
  EXPECT_EQ(inside->file_uid, 65534u);
  EXPECT_EQ(inside->file_gid, 65534u);
  EXPECT_EQ(groups_inside, std::vector<gid_t>{65534});
  EXPECT_EQ(identity().file_uid, 0u);
  EXPECT_EQ(identity().file_gid, 0u);
  EXPECT_EQ(thread_groups(), groups_before);

  // Another thread keeps root's file access while one thread is switched.
  std::promise<void> switched;
  std::promise<std::uint32_t> seen;
  // While the main thread is switched and waiting, this thread reads its own identity and must
  // still see uid 0, which shows the switch is per thread.
  std::thread beside([&] {
    switched.get_future().wait();
    seen.set_value(identity().file_uid);
  });
  const auto other = run_as_normal_user([&]() -> Result<std::uint32_t> {
    switched.set_value();
    return seen.get_future().get();
  });
  beside.join();
  EXPECT_EQ(*other, 0u);

  // An exception thrown by the work passes through, and the thread still reverts and the depth
  // returns to 0.
  EXPECT_THROW((void)run_as_normal_user([]() -> Result<void> { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_EQ(identity().file_uid, 0u);
  EXPECT_EQ(identity().file_gid, 0u);
  EXPECT_EQ(normal_user_scope_depth(), 0u);

  EXPECT_EQ(*nest_until_refused(), 65);
  EXPECT_EQ(identity().file_uid, 0u);
}

TEST_F(AsDesktopUser, RootAsDesktopUserIsRefusedBeforeAnythingIsTouched) {
  // With root as the desktop user, the scope, transfer_folder_path and open_file_as_user all
  // refuse before any work runs.
  world_.use_real_user("0");
  bool ran = false;
  EXPECT_EQ(run_as_normal_user([&]() -> Result<void> {
              ran = true;
              return {};
            }).error().sentence(),
            user_rights_sentence);
  EXPECT_FALSE(ran);
  EXPECT_EQ(transfer_folder_path().error().sentence(), user_rights_sentence);
  const auto file = world_.root() / "file";
  write_file(file, "x");
  EXPECT_EQ(open_file_as_user(file).error().sentence(), user_rights_sentence);
}

TEST_F(AsDesktopUser, OpensOnlyWhatThatUserMayReadAndNeverWaitsOnAFifo) {
  const auto readable = world_.root() / "readable";
  write_file(readable, "hello");
  // Readable by others, so user 65534 may open it; the root-only file below is mode 0600.
  std::filesystem::permissions(readable, std::filesystem::perms::owner_read |
                                             std::filesystem::perms::others_read);
  EXPECT_TRUE(open_file_as_user(readable).has_value());

  const auto root_only = world_.root() / "root-only";
  write_file(root_only, "secret");
  std::filesystem::permissions(root_only, std::filesystem::perms::owner_read |
                                              std::filesystem::perms::owner_write);
  EXPECT_EQ(open_file_as_user(root_only).error().sentence(), user_file_sentence);

  const auto fifo = world_.root() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  // A FIFO is refused rather than opened, since opening one for reading would wait for a writer.
  EXPECT_EQ(open_file_as_user(fifo).error().sentence(), user_file_sentence);

  // A folder, a link, a relative path, an embedded NUL and an overlong path are each refused, and
  // the thread ends back on root.
  EXPECT_EQ(open_file_as_user(world_.root()).error().sentence(), user_file_sentence);
  const auto link = world_.root() / "link";
  std::filesystem::create_symlink(readable, link);
  EXPECT_EQ(open_file_as_user(link).error().sentence(), user_file_sentence);
  EXPECT_EQ(open_file_as_user("relative/file").error().sentence(), user_file_sentence);
  EXPECT_EQ(open_file_as_user(std::string("/tmp/a\0b", 8)).error().sentence(),
            user_file_sentence);
  EXPECT_EQ(open_file_as_user("/" + std::string(32767, 'a')).error().sentence(),
            user_file_sentence);
  EXPECT_EQ(identity().file_uid, 0u);
}

TEST_F(AsDesktopUser, ReceivedFilesBelongToThatUser) {
  auto pair = connected_pair();
  FakeOperation operation;
  const std::vector<FileMeta> items = {{"a.txt", 3}};
  // The small body and digest fit in the socket buffer, so this sender does not wait for a ready
  // signal.
  std::thread sender([&] {
    const std::string body = "abc";
    (void)pair.sender.write_all(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), 3));
    const auto digest = base::sha256(body);
    (void)pair.sender.write_all(std::span<const std::uint8_t>(digest));
  });
  const auto base = transfer_folder_path();
  ASSERT_TRUE(base.has_value());
  EXPECT_EQ(*base, world_.base_folder());
  auto received = receive_files_as_user(operation, pair.receiver, items, *base,
                                        [] { return Result<void>(); });
  sender.join();
  ASSERT_TRUE(received.has_value()) << received.error().sentence();
  received->commit();
  // The base folder, the receive folder and the file all belong to 65534; lstat checks each entry
  // itself, not what a link points to.
  for (const auto& path : {world_.base_folder(), received->folder(), received->files().at(0)}) {
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u) << path;
    EXPECT_EQ(st.st_gid, 65534u) << path;
  }
  EXPECT_EQ(read_file(received->files().at(0)), "abc");
  EXPECT_EQ(identity().file_uid, 0u);
}

TEST_F(AsDesktopUser, FoldersThatUserCannotUseRefuseTheReceive) {
  // Downloads is owned by root, so only the "others" bits below decide what 65534 may do.
  ASSERT_EQ(::chown(world_.downloads().c_str(), 0, 0), 0);
  const std::vector<FileMeta> items = {{"a.txt", 0}};
  const auto ready = [] { return Result<void>(); };
  // Readable but not writable by the user: Vimbo cannot be made.
  std::filesystem::permissions(world_.downloads(), std::filesystem::perms::owner_all |
                                                       std::filesystem::perms::others_read |
                                                       std::filesystem::perms::others_exec);
  auto pair = connected_pair();
  FakeOperation operation;
  EXPECT_EQ(receive_files_as_user(operation, pair.receiver, items, world_.base_folder(), ready)
                .error()
                .sentence(),
            base_folder_sentence);
  // Closed to the user: not even the way to it can be checked.
  std::filesystem::permissions(world_.downloads(), std::filesystem::perms::owner_all);
  // With mode 0700, the user cannot even traverse Downloads, so the check fails before any
  // creation, and Vimbo never appears.
  EXPECT_EQ(receive_files_as_user(operation, pair.receiver, items, world_.base_folder(), ready)
                .error()
                .sentence(),
            folder_unverified_sentence);
  EXPECT_FALSE(std::filesystem::exists(world_.base_folder()));
}

}  // namespace
}  // namespace kivo::transfer
