// File access with the desktop user's rights from a program that may run elevated: who the
// calling thread acts as for files, whether the process is elevated, who the desktop user is,
// and switching one thread's file access to that user and back.
//
// The switch is per thread: other threads keep the process's identity. A revert that the system
// refuses aborts the program, which never goes on with a thread acting as someone else.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace kivo::platform {

// A user as file access sees it.
struct FileUser {
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;                // primary group
  std::vector<std::uint32_t> groups;    // every group the user belongs to, primary included
  std::filesystem::path home;           // from the user database, never from the environment

  bool operator==(const FileUser&) const = default;
};

// The identity a thread's file access uses, beside the process's own.
struct ThreadFileIdentity {
  std::uint32_t file_uid = 0;
  std::uint32_t file_gid = 0;
  std::uint32_t process_uid = 0;  // effective
  std::uint32_t process_gid = 0;  // effective

  // The thread acts as the process does (no switch is in place).
  bool is_process_identity() const {
    return file_uid == process_uid && file_gid == process_gid;
  }
};

class NormalUser {
 public:
  virtual ~NormalUser() = default;

  virtual ThreadFileIdentity thread_identity() const = 0;
  // The process has administrator rights (on Linux: effective uid 0).
  virtual bool elevated() const = 0;
  // The user of the desktop session the program serves; nothing when it cannot be told.
  virtual std::optional<FileUser> desktop_user() const = 0;
  // Makes the calling thread's file access act as user: its groups, then its group, then its
  // uid. false when the system refused; the thread is then as it was before.
  virtual bool set_thread_user(const FileUser& user) = 0;
  // Undoes set_thread_user on the calling thread, in reverse order. Aborts the program when the
  // system refuses.
  virtual void revert_thread_user() = 0;
};

}  // namespace kivo::platform
