// Both ends of one remote session in this process, inside the test's network namespace and on
// its virtual display: the customer's real screen reaches the technician as checked JPEG frames,
// the technician's input moves the real pointer before its barrier is answered, a privacy
// request comes back with X11's refusal, and a stop settles both sides with the customer's
// firewall rule removed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "remote/control_requests.h"
#include "remote/privacy_cover.h"
#include "remote/remote_lifecycle.h"
#include "remote/remote_session.h"
#include "remote/video_frame.h"
#include "remote_fixture.h"
#include "support/fake_windows.h"
#include "support/journal_records.h"
#include "support/temp_platform.h"
#include "x11_platform.h"
#include "x11_scene.h"

namespace kivo::remote {
namespace {

using test_support::FakeProgram;

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the test's virtual display";
    if (!platform::TcpListener::bind(0x0A4E0501, 0, 1)) GTEST_SKIP() << "needs the test namespace";
    windows.install(FakeProgram::powershell);
    scene.emplace();
    x11.emplace();
  }

  // Both sides' journal, to tell a failed step's story.
  std::string journal() const {
    std::string text;
    for (const auto& line : test_support::journal_lines(temp)) text += "\n" + line;
    return text;
  }

  test_support::TempPlatform temp;
  test_support::FakeWindows windows;
  std::optional<test_support::X11Scene> scene;
  std::optional<test_support::X11Platform> x11;
};

TEST_F(EndToEnd, TheTechnicianWatchesDrivesAndClosesTheCustomersDesktop) {
  RemoteServices customer_services = testing::with_patient_reads(default_remote_services());
  customer_services.prepare_firewall = [] { return Result<void>{}; };  // a USB step, tested there
  customer_services.start_thread = testing::start_counted_thread;
  RemoteState customer(std::move(customer_services));
  RemoteServices technician_services = testing::with_patient_reads(default_remote_services());
  technician_services.start_thread = testing::start_counted_thread;
  RemoteState technician(std::move(technician_services));

  ASSERT_TRUE(start_remote_session(customer, testing::start_params("client")));
  ASSERT_TRUE(start_remote_session(technician,
                                   testing::start_params("technician", testing::session_a, true)));
  // The customer counts a frame once its write has returned, which may be after the technician
  // has counted it: both counts are waited for.
  ASSERT_TRUE(testing::eventually([&] {
    return technician.session->frames.load() >= 2 && customer.session->frames.load() >= 2 &&
           remote_status_snapshot(technician).control_enabled;
  })) << remote_status_snapshot(technician).message.value_or("") << " / "
      << remote_status_snapshot(customer).message.value_or("") << journal();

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
  EXPECT_EQ(remote_status_snapshot(technician).state, "connected");
  EXPECT_EQ(remote_status_snapshot(customer).state, "connected");
  EXPECT_GE(remote_status_snapshot(customer).frames, 2u);

  // The barrier's answer means the move has reached the desktop: the pointer is there already.
  scene->move_pointer(5, 5);
  ASSERT_TRUE(send_remote_input(technician, InputMove{0.5, 1.0}));
  const auto synced = sync_control_barrier(seen);
  ASSERT_TRUE(synced) << synced.error().sentence();
  EXPECT_EQ(scene->pointer(), (std::pair{960, 1079}));

  // X11 cannot keep a window out of capture: the cover is refused and none stays up.
  const int windows_before = scene->root_children();
  const auto own = set_remote_privacy(customer, true);  // the customer's own switch
  ASSERT_TRUE(own);
  EXPECT_FALSE(own->privacy_enabled);
  EXPECT_EQ(own->privacy_error, std::string(cover_not_excluded_sentence));
  ASSERT_TRUE(set_remote_privacy(technician, true));
  ASSERT_TRUE(testing::eventually(
      [&] { return !remote_status_snapshot(technician).privacy_pending; }));
  for (RemoteState* side : {&technician, &customer}) {
    const auto snapshot = remote_status_snapshot(*side);
    EXPECT_FALSE(snapshot.privacy_enabled);
    EXPECT_EQ(snapshot.privacy_error, std::string(cover_not_excluded_sentence));
  }
  EXPECT_FALSE(cover_active());
  EXPECT_EQ(scene->root_children(), windows_before);
  EXPECT_EQ(remote_status_snapshot(customer).state, "connected");

  // Closing: the technician stops; the customer ends with its channels or its own stop,
  // whichever comes first, and both settle.
  EXPECT_EQ(stop_remote_session(technician).state, "stopped");
  (void)stop_remote_session(customer);
  EXPECT_TRUE(testing::eventually([&] { return remote_session_settled(technician); }));
  EXPECT_TRUE(testing::eventually([&] { return remote_session_settled(customer); }));
  EXPECT_TRUE(testing::settle_counted_threads());
  EXPECT_EQ(remote_status_snapshot(technician).state, "stopped");
  EXPECT_FALSE(customer.session->is_active());

  const auto calls = windows.calls(FakeProgram::powershell);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_NE(calls[0].standard_input.find("New-NetFirewallRule"), std::string::npos);
  EXPECT_NE(calls[1].standard_input.find("Remove-NetFirewallRule"), std::string::npos);
  EXPECT_TRUE(customer.session->finished.load());
  EXPECT_FALSE(customer.session->firewall_rule.has_value());
}

}  // namespace
}  // namespace kivo::remote
