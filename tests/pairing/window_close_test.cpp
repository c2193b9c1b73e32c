// Closing a window: the client's main window goes to the notification area while a saved grant is
// active; otherwise the attendance ends first, and the windows close only when remote desktop
// stopped and nothing stays behind on the computer.
#include <gtest/gtest.h>

#include "lifecycle_fixture.h"
#include "pairing/window_close.h"
#include "pairing/session_lifecycle.h"
#include "remote/viewer_window_state.h"
#include "saved/saved_state.h"
#include "saved/tray_signals.h"
#include "support/fake_host.h"

namespace kivo::pairing::test {
namespace {

using kivo::test::ScriptedReply;

// Each test drives main_window_close against a fake host that starts with both windows, a
// SessionLifecycle wired to shared pairing, saved-machine and viewer state, a remote-desktop
// double, and a counter in place of closing the tray.
class WindowCloseTest : public LifecycleTest {
 protected:
  // tray_icon_present is shared by all tests, so it is cleared on construction and on destruction;
  // otherwise one test's icon would decide whether the next one hides or closes.
  WindowCloseTest() { saved::tray_icon_present = false; }
  ~WindowCloseTest() override {
    saved::tray_icon_present = false;
    // A test that never reached expect_all_closed leaves the host running, and exiting and waiting
    // here keeps it from outliving the fixture.
    if (running_) {
      host_.app().exit(0);
      host_.wait();
    }
  }

  void start(std::string_view edition) {
    // ASSERT_TRUE inside this void helper leaves only the helper, so after a failed host start the
    // calling test carries on.
    ASSERT_TRUE(host_.start(both_windows(), {}));
    running_ = true;
    // life_ and state_ hold the same pairing state, so install() and installed() in the tests see
    // what the close path changed.
    life_.pairing = state_ = make_state(edition);
    life_.saved = saved_;
    life_.viewer = viewer_;
    life_.resident_hidden = resident_;
    life_.remote = remote_.hooks();
    // Nothing is closed here; the counter lets tests check whether the close path gave up the tray
    // (once) or kept it (zero).
    life_.close_resident_tray = [this] { ++tray_closes_; };
    // A session id is set up front so a test can tell whether ending the session cleared it.
    viewer_->session_id = "sess_1234abcd";
  }

  void close(std::string_view label) {
    // host_.sync() afterwards applies the queued window operations and events before the test
    // reads them.
    main_window_close(life_, host_.app(), host_.app().window(label));
    host_.sync();
  }

  // A window counts as open until the host marks it destroyed, so a hidden window still counts as
  // open.
  bool open(std::string_view label) { return !host_.window_state(label)->destroyed; }

  std::vector<test_support::EmittedEvent> events_named(std::string_view name) {
    std::vector<test_support::EmittedEvent> out;
    for (auto& event : host_.events()) {
      if (event.event == name) out.push_back(std::move(event));
    }
    return out;
  }

  // The close was refused with sentence: one event to every page, both windows still open.
  void expect_blocked(std::string_view sentence) {
    const auto blocked = events_named(close_blocked_event);
    ASSERT_EQ(blocked.size(), 1U);
    EXPECT_EQ(blocked[0].target, "*");
    EXPECT_EQ(blocked[0].payload, sentence);
    EXPECT_TRUE(open("main"));
    EXPECT_TRUE(open("remote-viewer"));
  }

  // The host ended with its last window.
  void expect_all_closed() {
    // wait() returns the host's exit code, 0 when it ended with its last window; clearing running_
    // keeps the destructor from calling exit a second time.
    EXPECT_EQ(host_.wait(), 0);
    running_ = false;
  }

  test_support::FakeHost host_;
  bool running_ = false;
  SessionLifecycle life_;
  std::shared_ptr<PairingState> state_;
  std::shared_ptr<saved::SavedMachinesState> saved_ = std::make_shared<saved::SavedMachinesState>();
  std::shared_ptr<remote::ViewerWindowState> viewer_ = std::make_shared<remote::ViewerWindowState>();
  // Set by the close path when the main window is hidden instead of closed.
  std::shared_ptr<std::atomic<bool>> resident_ = std::make_shared<std::atomic<bool>>(false);
  RemoteDesktopDouble remote_;
  int tray_closes_ = 0;
};

// An active grant together with the tray icon: the main window is only hidden, a resident-hidden
// event with no payload goes to every page, and the installed session stays.
TEST_F(WindowCloseTest, AResidentClientIsOnlyHidden) {
  start("client");
  install(*state_, "remote", "approved");
  saved_->has_active_grants = true;
  saved::tray_icon_present = true;
  close("main");
  EXPECT_TRUE(resident_->load());
  EXPECT_EQ(host_.operation_names("main"), std::vector<std::string>{"hide"});
  const auto hidden = events_named(resident_hidden_event);
  ASSERT_EQ(hidden.size(), 1U);
  EXPECT_EQ(hidden[0].target, "*");
  EXPECT_TRUE(hidden[0].payload.is_null());
  // Nothing was stopped or ended.
  EXPECT_TRUE(remote_.stops().empty());
  EXPECT_EQ(service_.request_count(), 0U);
  EXPECT_NE(installed(*state_), nullptr);
}

// A grant alone does not keep the client resident: without the icon the close ends the attendance,
// gives up the tray once, and the host exits.
TEST_F(WindowCloseTest, WithoutTheTrayIconOrAGrantTheClientCloses) {
  start("client");
  saved_->has_active_grants = true;  // but no icon to bring the window back
  close("main");
  EXPECT_FALSE(open("main"));
  EXPECT_FALSE(open("remote-viewer"));
  EXPECT_EQ(tray_closes_, 1);
  EXPECT_TRUE(events_named(resident_hidden_event).empty());
  expect_all_closed();
}

TEST_F(WindowCloseTest, AStopThatDidNotFinishKeepsBothWindowsOpen) {
  start("technician");
  install(*state_, "remote", "approved");
  // The remote-desktop double reports that its stop never settled, which blocks the close even
  // though the pairing session still ends.
  remote_.set_settles(false);
  close("main");
  expect_blocked("O controle foi interrompido; aguarde a limpeza do acesso remoto.");
  // The viewer keeps its session id while the close is blocked.
  EXPECT_EQ(viewer_->session_id, "sess_1234abcd");
  // The pairing session was ended all the same.
  EXPECT_EQ(requests("DELETE", "/v1/session").size(), 1U);
  EXPECT_EQ(installed(*state_), nullptr);
}

TEST_F(WindowCloseTest, AFailedEndWithLeftoversKeepsTheWindowsOpen) {
  start("client");
  // The installed session has a VPN service that this close path cannot remove, so the failed end
  // leaves something behind.
  install(*state_, "remote", "approved")->vpn.service_installed = true;  // cannot be removed here
  close("main");
  expect_blocked("WireGuard indisponível; não foi possível remover o túnel.");
  // A blocked close keeps the tray.
  EXPECT_EQ(tray_closes_, 0);
}

TEST_F(WindowCloseTest, AFailedEndThatLeftTheComputerCleanClosesEverything) {
  start("client");
  install(*state_, "remote", "approved");
  // The server refuses the session end with 503, yet the close goes through because nothing was
  // left on the computer.
  service_.script("DELETE", "/v1/session", ScriptedReply::json(503, "{}"));
  // ready is set so the test can see that the close path resets it.
  viewer_->ready = true;
  close("main");
  EXPECT_TRUE(events_named(close_blocked_event).empty());
  EXPECT_FALSE(viewer_->session_id.has_value());
  EXPECT_FALSE(viewer_->ready.load());
  EXPECT_EQ(tray_closes_, 1);
  EXPECT_FALSE(open("remote-viewer"));
  EXPECT_FALSE(open("main"));
  expect_all_closed();
}

TEST_F(WindowCloseTest, AGrantGivenDuringTheEndHidesTheWindowAfterAll) {
  start("client");
  install(*state_, "remote", "approved");
  saved::tray_icon_present = true;
  // The grant becomes active while the attendance ends (the stop is where the wait happens).
  life_.remote.remote_session_settled = [this] {
    saved_->has_active_grants = true;
    return true;
  };
  close("main");
  EXPECT_TRUE(resident_->load());
  EXPECT_EQ(events_named(resident_hidden_event).size(), 1U);
  EXPECT_TRUE(open("main"));
  EXPECT_EQ(installed(*state_), nullptr);
}

TEST_F(WindowCloseTest, ClosingTheViewerEndsTheSessionAndBringsTheMainWindowBack) {
  start("technician");
  install(*state_, "remote", "approved");
  // Closing the viewer instead ends the session, closes only the viewer, and shows and then
  // focuses the main window, without touching the tray.
  close("remote-viewer");
  EXPECT_EQ(installed(*state_), nullptr);
  EXPECT_FALSE(open("remote-viewer"));
  EXPECT_TRUE(open("main"));
  EXPECT_EQ(host_.operation_names("main"), (std::vector<std::string>{"show", "set_focus"}));
  EXPECT_FALSE(viewer_->session_id.has_value());
  EXPECT_EQ(tray_closes_, 0);
}

}  // namespace
}  // namespace kivo::pairing::test
