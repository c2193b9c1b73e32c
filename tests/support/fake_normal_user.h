// A fake of the desktop user's file access: the test sets the process's ids, whether it is
// elevated, the desktop user and whether a switch is refused. Each thread's file ids are kept
// per thread, as the system does; a test can also force them, as another piece of code that
// changed the thread's identity would.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "platform/normal_user.h"

namespace kivo::test_support {

class FakeNormalUser final : public platform::NormalUser {
 public:
  platform::ThreadFileIdentity thread_identity() const override;
  bool elevated() const override { return is_elevated; }
  std::optional<platform::FileUser> desktop_user() const override { return desktop; }
  bool set_thread_user(const platform::FileUser& user) override;
  void revert_thread_user() override;

  // Sets the calling thread's file ids without a switch.
  void force_thread_identity(std::uint32_t uid, std::uint32_t gid);
  int switches() const { return switches_.load(); }
  int reverts() const { return reverts_.load(); }

  std::uint32_t process_uid = 1000;
  std::uint32_t process_gid = 1000;
  bool is_elevated = false;
  std::optional<platform::FileUser> desktop;
  bool refuse_switch = false;
  bool revert_does_nothing = false;  // a system that leaves the thread switched

 private:
  std::atomic<int> switches_{0};
  std::atomic<int> reverts_{0};
};

}  // namespace kivo::test_support
