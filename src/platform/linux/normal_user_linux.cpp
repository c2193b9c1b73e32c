/*
 * Gives the calling thread a user's file access by swapping its supplementary groups, file-system
 * gid and file-system uid, and keeps what it replaced in a per-thread record that
 * revert_thread_user restores. file_user_of builds the FileUser from the user and group databases,
 * and desktop_user applies it to the uid the account names. set_thread_user refuses while a swap
 * is still in place on the thread. A swap that fails partway is rolled back, and a rollback that
 * fails ends the process.
 */
#include "platform/linux/normal_user_linux.h"

#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace kivo::platform {
namespace {

// What set_thread_user replaced on this thread, for the revert.
struct SavedIdentity {
  bool set = false;
  uid_t file_uid = 0;
  gid_t file_gid = 0;
  std::vector<gid_t> groups;
};

// One record per thread, because file-system ids and the raw setgroups call affect only the
// calling thread; `set` is true only between a successful set_thread_user and its revert.
thread_local SavedIdentity saved_identity;

// setfsuid and setfsgid answer the previous id whether or not they changed it; an id that
// cannot exist leaves it unchanged, which makes them a way to read it.
uid_t current_file_uid() { return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))); }
gid_t current_file_gid() { return static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))); }

// setfsuid reports no failure, so success is known only by reading the id back.
bool set_file_uid(uid_t uid) {
  ::setfsuid(uid);
  return current_file_uid() == uid;
}

bool set_file_gid(gid_t gid) {
  ::setfsgid(gid);
  return current_file_gid() == gid;
}

// The calling thread's own groups (getgroups reads the thread's credentials).
std::optional<std::vector<gid_t>> thread_groups() {
  // A size of 0 only asks for the count, which sizes the vector for the second call.
  const int count = ::getgroups(0, nullptr);
  if (count < 0) return std::nullopt;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (count > 0 && ::getgroups(count, groups.data()) != count) return std::nullopt;
  return groups;
}

bool set_thread_groups(const std::vector<gid_t>& groups) {
  return ::syscall(SYS_setgroups, groups.size(), groups.data()) == 0;
}

}  // namespace

std::optional<FileUser> file_user_of(std::uint32_t uid) {
  // Names and paths of the entry live in this buffer; an entry too long for 16 KiB makes
  // getpwuid_r fail, and the lookup answers nothing.
  std::vector<char> buffer(16 * 1024);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      entry.pw_name == nullptr || entry.pw_dir == nullptr) {
    return std::nullopt;
  }
  FileUser user;
  user.uid = entry.pw_uid;
  user.gid = entry.pw_gid;
  user.home = entry.pw_dir;
  int count = 32;
  std::vector<gid_t> groups;
  // getgrouplist fails when the array is short and sets asked to the count it needs, so the next
  // attempt uses that size; a user in 40 groups fails at 32, then succeeds with 40 and the vector
  // is cut to 40.
  for (int attempt = 0; attempt < 8; ++attempt) {
    groups.assign(static_cast<std::size_t>(count), 0);
    int asked = count;
    if (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &asked) >= 0) {
      groups.resize(static_cast<std::size_t>(asked));
      user.groups.assign(groups.begin(), groups.end());
      return user;
    }
    // A failure that asks for no more room cannot be cured by retrying.
    if (asked <= count) return std::nullopt;
    count = asked;
  }
  return std::nullopt;
}

ThreadFileIdentity LinuxNormalUser::thread_identity() const {
  ThreadFileIdentity identity;
  identity.file_uid = current_file_uid();
  identity.file_gid = current_file_gid();
  identity.process_uid = ::geteuid();
  identity.process_gid = ::getegid();
  return identity;
}

bool LinuxNormalUser::elevated() const { return ::geteuid() == 0; }

std::optional<FileUser> LinuxNormalUser::desktop_user() const {
  const auto uid = account_.desktop_uid();
  if (!uid) return std::nullopt;
  return file_user_of(*uid);
}

bool LinuxNormalUser::set_thread_user(const FileUser& user) {
  // A second swap would overwrite the saved originals, making the first swap impossible to undo.
  if (saved_identity.set) return false;
  auto groups = thread_groups();
  if (!groups) return false;
  // The originals are captured before anything changes, so each rollback below has them.
  SavedIdentity saved{true, current_file_uid(), current_file_gid(), std::move(*groups)};
  const std::vector<gid_t> wanted(user.groups.begin(), user.groups.end());
  if (!set_thread_groups(wanted)) return false;
  if (!set_file_gid(user.gid)) {
    // Restoring fails only in ways that leave the thread with a mixed identity, so the process
    // stops rather than go on.
    if (!set_file_gid(saved.file_gid) || !set_thread_groups(saved.groups)) std::abort();
    return false;
  }
  if (!set_file_uid(user.uid)) {
    if (!set_file_uid(saved.file_uid) || !set_file_gid(saved.file_gid) ||
        !set_thread_groups(saved.groups)) {
      std::abort();
    }
    return false;
  }
  // The record is stored only once all three changes hold.
  saved_identity = std::move(saved);
  return true;
}

void LinuxNormalUser::revert_thread_user() {
  // Reverting with nothing saved does nothing.
  if (!saved_identity.set) return;
  // The uid first: while it is not root's, the thread lacks the right to change its groups.
  if (!set_file_uid(saved_identity.file_uid) || !set_file_gid(saved_identity.file_gid) ||
      !set_thread_groups(saved_identity.groups)) {
    std::abort();
  }
  // Clearing the record lets the thread swap again.
  saved_identity = SavedIdentity{};
}

}  // namespace kivo::platform
