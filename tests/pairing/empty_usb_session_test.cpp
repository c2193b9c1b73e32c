// The USB steps for a record that never shares or attaches: the cleanup with a pending elevated
// process, and the refusal of a record this build cannot hold.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "pairing/empty_usb_session.h"
#include "support/temp_platform.h"
#include "usb/usb_status.h"

namespace kivo::pairing {
namespace {

// Child-process double with a fixed pid and group of 4242. try_wait reports exit code 0 once ended
// and an empty result while running, and wait returns 0 at once.
class Child final : public platform::ChildProcess {
 public:
  explicit Child(bool ended) : ended_(ended) {}
  std::uint32_t pid() const override { return 4242; }
  std::uint32_t process_group() const override { return 4242; }
  platform::OsResult<std::optional<int>> try_wait() override {
    return ended_ ? std::optional<int>(0) : std::optional<int>();
  }
  void kill_group() noexcept override {}
  platform::OsResult<int> wait() override { return 0; }

 private:
  bool ended_;
};

TEST(EmptyUsbSession, CleanupWaitsForAPendingProcessThenClearsTheWarnings) {
  test_support::TempPlatform platform;
  UsbSession usb;
  usb.pending_process.emplace(std::make_unique<Child>(false));
  usb.cleanup_message = std::string(usb::usb_session_ended_sentence);
  usb.reconfirm_required = true;
  usb.protection_checked_at = base::MonoTime{};
  usb.enabled_profiles = 2;
  // A process still running blocks cleanup: it returns an error and leaves both the process and
  // the ended-session message in place.
  const auto refused = cleanup_usb_session(usb);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().sentence(),
            "Uma operação USB ainda está em andamento no Windows. Aguarde para limpar.");
  EXPECT_TRUE(usb.pending_process.has_value());
  EXPECT_TRUE(usb.cleanup_message.has_value());

  usb.pending_process.emplace(std::make_unique<Child>(true));
  // Once the process has ended, cleanup clears it along with the message, the reconfirm flag and
  // the protection time, but keeps enabled_profiles at 2.
  ASSERT_TRUE(cleanup_usb_session(usb));
  EXPECT_FALSE(usb.pending_process.has_value());
  EXPECT_FALSE(usb.cleanup_message.has_value());
  EXPECT_FALSE(usb.reconfirm_required);
  EXPECT_FALSE(usb.protection_checked_at.has_value());
  EXPECT_EQ(usb.enabled_profiles, 2U);
  EXPECT_TRUE(refresh_usb_status(usb));
}

TEST(EmptyUsbSession, ARecordWithSharesIsNotOneThisBuildMakes) {
  UsbSession usb;
  // A record holding a share is outside what these steps handle, so both calls throw logic_error.
  usb.shares.push_back(usb::UsbShare{"USB\\VID_1", "1-1", {}, false});
  EXPECT_THROW((void)cleanup_usb_session(usb), std::logic_error);
  EXPECT_THROW((void)refresh_usb_status(usb), std::logic_error);
}

}  // namespace
}  // namespace kivo::pairing
