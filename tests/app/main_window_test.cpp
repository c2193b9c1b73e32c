// The main window: its setup, the start-up watch on a manual clock (ready in time, time-out with
// the fallback, a newer load, a late readiness report, a failed injection and its box) and the
// interception of every close request.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/fallback_panel.h"
#include "app/main_window.h"
#include "app/session_services.h"
#include "app/sentences.h"
#include "app/startup.h"
#include "app/startup_gate.h"
#include "app_test_support.h"
#include "platform/platform.h"
#include "support/fake_host.h"
#include "support/journal_records.h"
#include "support/temp_platform.h"

namespace kivo::app {
namespace {

using core::Edition;
using platform::MessageAnswer;

// Each test gets fake message boxes, a manual runtime whose tasks run only when asked, and a
// recording close_window. The destructor stops the host only if start succeeded.
class MainWindowTest : public ::testing::Test {
 protected:
  MainWindowTest() {
    // Every box the code shows goes to boxes_, where tests read it with shown() and script its
    // answer with answer_next.
    platform::current().message_boxes = &boxes_;
  }
  ~MainWindowTest() override {
    // Tests that stop the host themselves clear started_, so exit and wait are not repeated here.
    if (started_) {
      host_.app().exit(0);
      host_.wait();
    }
  }

  Result<void> start(Edition edition, bool resident = false) {
    // The edition scope lives for the rest of the test, not just this call.
    edition_.emplace(edition);
    shell_ = test::make_shell(edition, runtime_);
    // Close requests are recorded by label instead of closing anything; a test that wants the real
    // behaviour puts back session_services().close_window.
    shell_->services.close_window = [this](Shell&, platform::App&,
                                           const platform::WindowPtr& window) {
      closes_.push_back(window->label());
    };
    auto result = host_.start(test::test_host_config(), make_hooks(shell_, resident));
    // A failed start leaves started_ false, so teardown does not wait on a host that never ran.
    started_ = result.has_value();
    return result;
  }

  // Runs the queued tasks (the watch sleeps its 12 s on the manual clock), then lets the
  // requests they posted run on the user-interface thread.
  void let_time_pass() {
    runtime_.run_pending();
    host_.sync();
    // The second round is needed because work done on the user-interface thread can queue new
    // runtime tasks. For example, cancelling the box posts the close task, which then has to run.
    runtime_.run_pending();
    host_.sync();
  }

  void report_ready(std::string_view label = "main") {
    // The reply must be JSON. The sync lets the show request posted by the report run before the
    // test checks the window.
    EXPECT_TRUE(host_.invoke(label, "frontend_ready").get().is_json());
    host_.sync();
  }

  std::vector<std::string> scripts() { return host_.window_state("main")->scripts; }

  // Counts exact copies of the fallback script, so a second injection counts as 2.
  std::size_t panels() {
    const auto all = scripts();
    return static_cast<std::size_t>(
        std::ranges::count(all, std::string(fallback_panel_script())));
  }

  std::vector<std::string> outcomes() {
    std::vector<std::string> found;
    // Every journal record must come from the ui.startup stage; the outcomes are returned in the
    // order they were written.
    for (const auto& record : test_support::journal_records(platform_)) {
      EXPECT_EQ(record["stage"], "ui.startup");
      found.push_back(record["outcome"]);
    }
    return found;
  }

  std::shared_ptr<StartupGate> gate() { return shell_->states.get<StartupGate>(); }

  // With the manual clock, the watch's 12 s sleep returns at once and is added to total_slept.
  test_support::TempPlatform platform_{test_support::TestClock::manual};
  test::FakeMessageBoxes boxes_;
  test::ManualRuntime runtime_;
  std::optional<test::EditionScope> edition_;
  std::shared_ptr<Shell> shell_;
  test_support::FakeHost host_;
  bool started_ = false;
  std::vector<std::string> closes_;
};

// Each edition runs on its own runtime, host and shell. Setup must issue exactly these four window
// operations in this order and leave the window hidden.
TEST_F(MainWindowTest, SetupGivesTheMainWindowItsEditionsTitleAndSizes) {
  struct Case {
    Edition edition;
    std::string title;
    std::string min_size;
    std::string size;
  };
  for (const auto& c : {Case{Edition::technician, "Vimbo Técnico", "900x620", "1100x760"},
                        Case{Edition::client, "Vimbo Cliente", "620x480", "680x520"}}) {
    test::ManualRuntime runtime;
    test_support::FakeHost host;
    test::EditionScope edition(c.edition);
    auto shell = test::make_shell(c.edition, runtime);
    ASSERT_TRUE(host.start(test::test_host_config(), make_hooks(shell, false)));
    const auto state = host.window_state("main");
    std::vector<std::pair<std::string, std::string>> operations;
    // Operations are flattened to name/detail pairs so the whole sequence compares in one
    // assertion.
    for (const auto& op : state->operations) operations.emplace_back(op.name, op.detail);
    EXPECT_EQ(operations, (std::vector<std::pair<std::string, std::string>>{
                              {"set_title", c.title},
                              {"set_min_size", c.min_size},
                              {"set_size", c.size},
                              {"center", ""}}));
    EXPECT_EQ(state->title, c.title);
    EXPECT_FALSE(state->visible);
    // The watch of the first load is armed.
    EXPECT_EQ(shell->states.get<StartupGate>()->generation, 1U);
    // The only queued task is the watch for load generation 1.
    EXPECT_EQ(runtime.pending(), 1U);
    host.app().exit(0);
    host.wait();
  }
}

// When set_min_size fails, setup returns that error at once. set_size and center never run, and no
// watch is queued.
TEST_F(MainWindowTest, SetupStopsAtTheFirstFailingWindowRequest) {
  host_.fail_operation("main", "set_min_size");
  const auto result = start(Edition::client);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().sentence(), platform::kWindowOperationFailedSentence);
  EXPECT_EQ(runtime_.pending(), 0U) << "no watch is armed";
}

// In the client edition the tray starts before the background loops, so a tray failure ends setup
// before the loops begin.
TEST_F(MainWindowTest, SetupStartsTheTrayFirstInTheClientEdition) {
  test_support::FakeHost host;
  test::EditionScope edition(Edition::client);
  auto shell = test::make_shell(Edition::client, runtime_);
  shell->services.start_resident_tray = [] {
    return Result<void>(error_from_static("Não foi possível criar o ícone do Cliente na bandeja do Windows."));
  };
  bool loops_started = false;
  shell->services.start_background_loops = [&](Shell&, platform::App&) -> std::shared_ptr<void> {
    loops_started = true;
    return nullptr;
  };
  const auto result = host.start(test::test_host_config(), make_hooks(shell, false));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().sentence(),
            "Não foi possível criar o ícone do Cliente na bandeja do Windows.");
  EXPECT_FALSE(loops_started);
}

// A report before the time-out shows the window without decorations. The watch still sleeps the
// full 12 s, then injects nothing. The only script is the removal script that the report always
// runs, and the journal holds a single outcome.
TEST_F(MainWindowTest, ReadyInTimeShowsTheWindowAndTheWatchDoesNothing) {
  ASSERT_TRUE(start(Edition::technician));
  report_ready();
  EXPECT_TRUE(host_.window_state("main")->visible);
  EXPECT_FALSE(host_.window_state("main")->decorations);
  let_time_pass();
  EXPECT_EQ(platform_.manual_clock().total_slept(), std::chrono::seconds(12));
  EXPECT_EQ(panels(), 0U);
  EXPECT_EQ(scripts(), std::vector<std::string>{std::string(kFallbackRemovalScript)});
  EXPECT_EQ(outcomes(), std::vector<std::string>{"frontend_ready"});
  EXPECT_TRUE(boxes_.shown().empty());
}

// Even a resident client, which a ready report keeps hidden, is shown with decorations when the
// fallback is injected.
TEST_F(MainWindowTest, ATimeOutInjectsTheFallbackAndShowsTheWindowEvenResident) {
  ASSERT_TRUE(start(Edition::client, /*resident=*/true));
  let_time_pass();
  const auto state = host_.window_state("main");
  EXPECT_EQ(panels(), 1U);
  EXPECT_TRUE(state->visible);
  EXPECT_TRUE(state->decorations);
  EXPECT_TRUE(gate()->fired);
  EXPECT_EQ(outcomes(), std::vector<std::string>{"timeout_fallback"});
  EXPECT_TRUE(boxes_.shown().empty());
}

// Only a kStarted load on "main" raises the generation and queues a watch. kFinished does not, and
// loads of other windows are ignored, so generations 1 and 2 leave two queued watches.
TEST_F(MainWindowTest, ANewerLoadSupersedesTheWatchOfTheOlderOne) {
  ASSERT_TRUE(start(Edition::technician));
  host_.page_load("main", platform::PageLoadState::kStarted);
  host_.page_load("main", platform::PageLoadState::kFinished);  // no new watch
  host_.page_load("remote-viewer", platform::PageLoadState::kStarted);  // not the main page
  EXPECT_EQ(gate()->generation, 2U);
  EXPECT_EQ(runtime_.pending(), 2U);
  // The first watch's claim fails; only the second fires.
  let_time_pass();
  EXPECT_EQ(panels(), 1U);
  EXPECT_EQ(outcomes(), std::vector<std::string>{"timeout_fallback"});
}

// A new load clears ready, so that load's watch fires as if no report had come.
TEST_F(MainWindowTest, ANewLoadAfterReadyStartsAWatchThatCanFireAgain) {
  ASSERT_TRUE(start(Edition::technician));
  report_ready();
  host_.page_load("main", platform::PageLoadState::kStarted);
  EXPECT_FALSE(gate()->ready);
  let_time_pass();
  EXPECT_EQ(panels(), 1U);
}

// After a time-out, a report runs the removal script last, turns decorations off and shows the
// window. Both outcomes are journaled in order.
TEST_F(MainWindowTest, ALateReadinessReportRemovesTheFallbackAndShowsTheWindow) {
  ASSERT_TRUE(start(Edition::technician));
  let_time_pass();
  ASSERT_EQ(panels(), 1U);
  report_ready();
  const auto state = host_.window_state("main");
  EXPECT_EQ(state->scripts.back(), kFallbackRemovalScript);
  EXPECT_FALSE(state->decorations);
  EXPECT_TRUE(state->visible);
  EXPECT_EQ(outcomes(), (std::vector<std::string>{"timeout_fallback", "frontend_ready"}));
}

TEST_F(MainWindowTest, AResidentClientStaysHiddenWhenThePageReportsReady) {
  ASSERT_TRUE(start(Edition::client, /*resident=*/true));
  report_ready();
  EXPECT_FALSE(host_.window_state("main")->visible);
  EXPECT_TRUE(gate()->ready);
}

// The host is stopped first, then main_frontend_ready is called directly with the kept window. The
// show request cannot be delivered, and the answer is kShowInterfaceFailed.
TEST_F(MainWindowTest, AReadinessReportThatCannotBeDeliveredSaysSo) {
  ASSERT_TRUE(start(Edition::technician));
  const auto main = host_.app().window("main");
  host_.app().exit(0);
  host_.wait();
  started_ = false;
  const auto answer = main_frontend_ready(*shell_, host_.app(), main);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().sentence(), kShowInterfaceFailed);
}

// Failing "eval" makes the fallback injection fail, which brings up the retry/cancel error box.
// Retry reloads the window and keeps it visible; nothing is closed, and the outcome is still the
// time-out.
TEST_F(MainWindowTest, AFailedInjectionOffersRetryWhichReloads) {
  host_.fail_operation("main", "eval");
  ASSERT_TRUE(start(Edition::technician));
  // The answer is queued before the box appears, so the box returns it without blocking.
  boxes_.answer_next(MessageAnswer::retry);
  let_time_pass();
  const auto shown = boxes_.shown();
  ASSERT_EQ(shown.size(), 1U);
  EXPECT_EQ(shown[0].title, "Kivo — inicialização");
  EXPECT_EQ(shown[0].text,
            "Não foi possível iniciar a interface WebView2. Tente novamente ou cancele para fechar "
            "o Kivo com segurança.");
  EXPECT_EQ(shown[0].icon, platform::MessageIcon::error);
  EXPECT_EQ(shown[0].buttons, platform::MessageButtons::retry_cancel);
  const auto names = host_.operation_names("main");
  EXPECT_NE(std::ranges::find(names, "reload"), names.end());
  EXPECT_TRUE(host_.window_state("main")->visible);
  EXPECT_EQ(outcomes(), std::vector<std::string>{"timeout_fallback"});
  EXPECT_TRUE(closes_.empty());
}

// Cancel goes through close_window, which here only records "main", so the window is not destroyed
// directly.
TEST_F(MainWindowTest, AFailedInjectionCancelledGoesThroughTheCloseInterception) {
  host_.fail_operation("main", "eval");
  ASSERT_TRUE(start(Edition::client));
  boxes_.answer_next(MessageAnswer::cancel);
  let_time_pass();
  EXPECT_EQ(closes_, std::vector<std::string>{"main"});
  EXPECT_FALSE(host_.window_state("main")->destroyed);
}

// request_close reports both requests as prevented. Nothing closes until the runtime runs the
// queued close tasks, which happen in request order.
TEST_F(MainWindowTest, EveryCloseRequestIsPreventedAndHandedToTheCloseTask) {
  ASSERT_TRUE(start(Edition::technician));
  EXPECT_TRUE(host_.request_close("main"));
  EXPECT_TRUE(host_.request_close("remote-viewer"));
  EXPECT_TRUE(closes_.empty()) << "the close task runs on the runtime";
  runtime_.run_pending();
  EXPECT_EQ(closes_, (std::vector<std::string>{"main", "remote-viewer"}));
  EXPECT_FALSE(host_.window_state("main")->destroyed);
}

// With the real close task and no attendance, closing main also destroys the viewer. The host then
// ends with code 0 by itself, so started_ is cleared.
TEST_F(MainWindowTest, WithoutAnAttendanceTheCloseTaskClosesMainAndTheViewerWithIt) {
  ASSERT_TRUE(start(Edition::technician));
  shell_->services.close_window = session_services().close_window;
  EXPECT_TRUE(host_.request_close("main"));
  EXPECT_FALSE(host_.window_state("main")->destroyed);
  runtime_.run_pending();
  EXPECT_TRUE(host_.window_state("remote-viewer")->destroyed);
  EXPECT_TRUE(host_.window_state("main")->destroyed);
  started_ = false;
  EXPECT_EQ(host_.wait(), 0) << "the last window is gone";
}

// The loops start exactly once during setup, and the handle they return is kept in the shell.
TEST_F(MainWindowTest, TheBackgroundLoopsStartAtSetupAndAreKeptByTheShell) {
  int started = 0;
  test_support::FakeHost host;
  test::EditionScope edition(Edition::client);
  auto shell = test::make_shell(Edition::client, runtime_);
  shell->services.start_background_loops = [&](Shell&, platform::App&) -> std::shared_ptr<void> {
    ++started;
    return std::make_shared<int>(1);
  };
  ASSERT_TRUE(host.start(test::test_host_config(), make_hooks(shell, false)));
  EXPECT_EQ(started, 1);
  EXPECT_NE(shell->background_loops, nullptr);
  host.app().exit(0);
  host.wait();
}

}  // namespace
}  // namespace kivo::app
