// The desktop user's file access on Linux. Elevated means an effective uid of 0. The desktop
// user is the one LinuxUserAccount names (PKEXEC_UID or SUDO_UID under root, else the real
// user), with the primary group, home and groups of the user and group databases.
//
// A thread acts as that user through its file-system ids: its supplementary groups (the raw
// system call, since the C library's setgroups changes every thread of the process), then its
// file-system gid, then its file-system uid; undone in reverse order. While the file-system uid
// is not 0 the kernel also withholds root's file capabilities from that thread.
#pragma once

#include "platform/linux/user_account_linux.h"
#include "platform/normal_user.h"

namespace kivo::platform {

class LinuxNormalUser final : public NormalUser {
 public:
  // account must outlive this object.
  explicit LinuxNormalUser(const LinuxUserAccount& account) : account_(account) {}

  ThreadFileIdentity thread_identity() const override;
  bool elevated() const override;
  std::optional<FileUser> desktop_user() const override;
  bool set_thread_user(const FileUser& user) override;
  void revert_thread_user() override;

 private:
  const LinuxUserAccount& account_;
};

// The user database's entry of uid with its groups; nothing when it has none.
std::optional<FileUser> file_user_of(std::uint32_t uid);

}  // namespace kivo::platform
