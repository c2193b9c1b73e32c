// Both ends of one remote session in this process, inside the test's network namespace and on
// its virtual display: the customer's real screen reaches the technician as checked JPEG frames,
// and a stop settles both sides with the customer's firewall rule removed.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/linux/x11_screen_capture.h"
#include "platform/platform.h"
#include "remote/remote_lifecycle.h"
#include "remote/remote_session.h"
#include "remote/video_frame.h"
#include "remote_fixture.h"
#include "support/fake_windows.h"
#include "support/temp_platform.h"

namespace kivo::remote {
namespace {

using test_support::FakeProgram;

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the test's virtual display";
    if (!platform::TcpListener::bind(0x0A4E0501, 0, 1)) GTEST_SKIP() << "needs the test namespace";
    windows.install(FakeProgram::powershell);
    previous = platform::current();
    platform::Platform installed = previous;
    installed.desktop_probe = &probe;
    installed.screen_capture = &capture;
    platform::install(installed);
  }
  void TearDown() override {
    if (previous.clock != nullptr) platform::install(previous);
  }

  test_support::TempPlatform temp;
  test_support::FakeWindows windows;
  platform::X11ScreenCapture capture;
  platform::X11DesktopProbe probe;
  platform::Platform previous;
};

TEST_F(EndToEnd, TheCustomersScreenReachesTheTechnicianAndAStopSettlesBoth) {
  RemoteServices customer_services = default_remote_services();
  customer_services.prepare_firewall = [] { return Result<void>{}; };  // a USB step, tested there
  customer_services.start_thread = testing::start_counted_thread;
  RemoteState customer(std::move(customer_services));
  RemoteServices technician_services = default_remote_services();
  technician_services.start_thread = testing::start_counted_thread;
  RemoteState technician(std::move(technician_services));

  ASSERT_TRUE(start_remote_session(customer, testing::start_params("client")));
  ASSERT_TRUE(start_remote_session(technician,
                                   testing::start_params("technician", testing::session_a, true)));
  ASSERT_TRUE(testing::eventually([&] { return technician.session->frames.load() >= 2; }))
      << remote_status_snapshot(technician).message.value_or("")
      << remote_status_snapshot(customer).message.value_or("");

  auto& seen = *technician.session;
  std::vector<std::uint8_t> latest;
  {
    std::lock_guard lock(seen.latest_frame_mutex);
    latest = seen.latest_frame;
  }
  EXPECT_TRUE(check_jpeg_frame(seen.width.load(), seen.height.load(), latest));
  // Auto mode starts from 1280×720 for the virtual display's 1920×1080 (a slow build may have
  // stepped it down since), always in the screen's proportions.
  EXPECT_LE(seen.width.load(), 1280u);
  EXPECT_EQ(seen.width.load() * 9, seen.height.load() * 16);
  const auto technician_status = remote_status_snapshot(technician);
  EXPECT_EQ(technician_status.state, "waiting");  // no control channel yet
  EXPECT_FALSE(technician_status.control_enabled);
  EXPECT_EQ(remote_status_snapshot(customer).state, "waiting");
  EXPECT_GE(remote_status_snapshot(customer).frames, 2u);

  EXPECT_EQ(stop_remote_session(technician).state, "stopped");
  EXPECT_EQ(stop_remote_session(customer).state, "stopped");
  EXPECT_TRUE(testing::eventually([&] { return remote_session_settled(technician); }));
  EXPECT_TRUE(testing::eventually([&] { return remote_session_settled(customer); }));
  EXPECT_TRUE(testing::settle_counted_threads());
  EXPECT_EQ(remote_status_snapshot(customer).state, "stopped");
  EXPECT_EQ(remote_status_snapshot(customer).message, std::nullopt);

  const auto calls = windows.calls(FakeProgram::powershell);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_NE(calls[0].standard_input.find("New-NetFirewallRule"), std::string::npos);
  EXPECT_NE(calls[1].standard_input.find("Remove-NetFirewallRule"), std::string::npos);
  EXPECT_TRUE(customer.session->finished.load());
  EXPECT_FALSE(customer.session->firewall_rule.has_value());
}

}  // namespace
}  // namespace kivo::remote
