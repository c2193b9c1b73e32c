/*
 * Implements the user fake over a thread_local slot: a switch stores the asked ids for the calling
 * thread only, a revert clears them, and thread_identity falls back to the process ids while the
 * slot is empty.
 */
#include "support/fake_normal_user.h"

namespace kivo::test_support {
namespace {

struct ThreadIds {
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
};

// The calling thread's file ids when they differ from the process's.
thread_local std::optional<ThreadIds> thread_ids;

}  // namespace

platform::ThreadFileIdentity FakeNormalUser::thread_identity() const {
  platform::ThreadFileIdentity identity;
  identity.process_uid = process_uid;
  identity.process_gid = process_gid;
  identity.file_uid = thread_ids ? thread_ids->uid : process_uid;
  identity.file_gid = thread_ids ? thread_ids->gid : process_gid;
  return identity;
}

bool FakeNormalUser::set_thread_user(const platform::FileUser& user) {
  // A refused switch neither changes the thread's ids nor counts as a switch.
  if (refuse_switch) return false;
  thread_ids = ThreadIds{user.uid, user.gid};
  ++switches_;
  return true;
}

void FakeNormalUser::revert_thread_user() {
  if (revert_does_nothing) return;
  thread_ids.reset();
  ++reverts_;
}

void FakeNormalUser::force_thread_identity(std::uint32_t uid, std::uint32_t gid) {
  thread_ids = ThreadIds{uid, gid};
}

}  // namespace kivo::test_support
