// The technician's viewer window on the fake host: its size from the main window's monitor, who
// may open it and for which attendance, one window for two concurrent opens, the start-up
// watchdog on the manual clock, the window's own commands, and its close, which ends the
// attendance even when remote desktop does not settle.
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "account/auth_state.h"
#include "app_test_support.h"
#include "commands/remote_commands.h"
#include "commands/viewer_watchdog.h"
#include "commands/viewer_window_close.h"
#include "commands/viewer_window_open.h"
#include "lifecycle_fixture.h"
#include "pairing/pairing_state.h"
#include "pairing/session_refresh.h"
#include "pairing/session_status.h"
#include "remote/viewer_session.h"
#include "remote/viewer_window_size.h"
#include "support/fake_host.h"

namespace kivo::remote {
namespace {

using kivo::test::ScriptedReply;
using platform::LogicalSize;
using platform::Monitor;

// The attendance the fixture installs, and the one every successful open binds the viewer to.
constexpr std::string_view kSession = "sess_1234abcd";
// The sentence returned when the viewer is bound to a different attendance from the one being
// checked, or to none.
constexpr std::string_view kOtherWindow =
    "Esta janela pertence a outro atendimento. Abra o controle novamente.";

// A monitor at origin (0,0) with the given physical size and scale factor.
Monitor monitor(int width, int height, double scale) {
  return Monitor{{0, 0}, {width, height}, scale};
}

// The expected sizes fit this reading of the cases: width is the logical width less 80, clamped to
// 860–1180, and height is the logical height less 100, clamped to 560–780. For example, 1280x800
// at scale 1.25 is 1024x640 logical, giving 944 wide and 540, clamped up to 560. Without a monitor
// the size is 1180x760.
TEST(ViewerWindowSize, FollowsTheMonitorsLogicalSizeWithinItsLimits) {
  struct Case {
    std::optional<Monitor> monitor;
    LogicalSize size;
  };
  const std::vector<Case> cases = {
      {monitor(1920, 1080, 1.0), {1180, 780}}, {monitor(1366, 768, 1.0), {1180, 668}},
      {monitor(1920, 1080, 1.5), {1180, 620}}, {monitor(800, 600, 1.0), {860, 560}},
      {monitor(1280, 800, 1.25), {944, 560}},  {std::nullopt, {1180, 760}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(viewer_window_size(c.monitor), c.size)
        << (c.monitor ? std::to_string(c.monitor->size.width) : "none");
  }
}

// Signs in, installs an approved remote attendance for kSession on a technician state, and starts
// the fake host. The destructor exits the app and waits for the host, so every test tears down the
// host it started.
class ViewerWindowTest : public pairing::test::LifecycleTest {
 protected:
  ViewerWindowTest() {
    app::test::sign_in(auth_);
    state_ = make_state("technician");
    install(*state_, "remote", "approved", kSession);
    // A host that does not start throws from the constructor, which fails the test before its body
    // runs.
    if (!host_.start(app::test::test_host_config(false), {})) {
      throw std::runtime_error("the fake host did not start");
    }
  }
  ~ViewerWindowTest() override {
    host_.app().exit(0);
    host_.wait();
  }

  // Opens the viewer as if asked from the window labelled from. The last argument does not run the
  // watchdog; it queues it under the mutex, so each test decides when, or whether, the watchdog
  // runs.
  Result<nlohmann::ordered_json> open(std::string_view from = "main") {
    auto& app = host_.app();
    return open_remote_window(app, app.window(from), *state_, auth_, viewer_, hooks_,
                              [this](std::move_only_function<void(std::stop_token)> body) {
                                // open runs on two threads at once in the concurrency test, so the
                                // queue needs the lock.
                                std::lock_guard lock(mutex_);
                                watchdogs_.push_back(std::move(body));
                              });
  }

  std::size_t watchdog_count() {
    std::lock_guard lock(mutex_);
    return watchdogs_.size();
  }

  // Runs the watchdogs started so far, as the runtime would.
  void run_watchdogs() {
    // Takes every queued body under the lock and runs them after it is released, each with a
    // default stop token that is never stopped, then syncs the host before the caller inspects
    // window state.
    std::vector<std::move_only_function<void(std::stop_token)>> due;
    {
      std::lock_guard lock(mutex_);
      due.swap(watchdogs_);
    }
    for (auto& body : due) body(std::stop_token());
    host_.sync();
  }

  platform::WindowPtr viewer_window() { return host_.app().window(viewer_window_label); }

  std::size_t viewers_created() {
    std::size_t count = 0;
    // Counts every creation of the viewer label in the host's history, including a window a test
    // created directly.
    for (const auto& spec : host_.created_windows()) count += spec.label == viewer_window_label;
    return count;
  }

  // Reads the bound attendance under the viewer state's own mutex. An empty result means no
  // attendance is bound.
  std::optional<std::string> bound() {
    std::lock_guard lock(viewer_->mutex);
    return viewer_->session_id;
  }

  test_support::FakeHost host_;
  account::AuthState auth_;
  std::shared_ptr<pairing::PairingState> state_;
  // The viewer state shared by the commands under test. Opening binds session_id, readiness sets
  // ready, and clear_viewer_session forgets the binding.
  std::shared_ptr<ViewerWindowState> viewer_ = std::make_shared<ViewerWindowState>();
  // The remote desktop double. hooks_ is taken from it and handed to the commands, while tests
  // drive the double with set_active and set_settles and read back its stops().
  pairing::test::RemoteDesktopDouble remote_;
  pairing::RemoteDesktop hooks_ = remote_.hooks();
  std::mutex mutex_;
  std::vector<std::move_only_function<void(std::stop_token)>> watchdogs_;
};

// With a 1366x768 monitor at scale 1 the size is 1180x668, as in the size table. The window is
// created hidden, frameless and centred, the attendance is bound at once while ready stays false,
// and exactly one watchdog is queued.
TEST_F(ViewerWindowTest, OpensOneHiddenFramelessWindowSizedByTheMainWindowsMonitor) {
  host_.set_monitor(monitor(1366, 768, 1.0));
  const auto opened = open();
  ASSERT_TRUE(opened) << opened.error().sentence();
  EXPECT_TRUE(opened->is_null());
  const auto created = host_.created_windows();
  ASSERT_EQ(viewers_created(), 1U);
  // The viewer is the only window this test creates, so it is the last spec in the snapshot.
  const auto& spec = created.back();
  EXPECT_EQ(spec.page, "remote.html");
  EXPECT_EQ(spec.title, "Vimbo — Controle remoto");
  EXPECT_EQ(spec.size, (LogicalSize{1180, 668}));
  EXPECT_EQ(spec.min_size, (LogicalSize{860, 560}));
  EXPECT_TRUE(spec.center);
  EXPECT_FALSE(spec.visible);
  EXPECT_FALSE(spec.decorations);
  EXPECT_FALSE(spec.transparent);
  EXPECT_TRUE(spec.resizable);
  EXPECT_TRUE(spec.maximizable);
  EXPECT_EQ(bound(), kSession);
  EXPECT_FALSE(viewer_->ready);
  EXPECT_EQ(watchdog_count(), 1U);
}

TEST_F(ViewerWindowTest, AMonitorTheHostCannotReportGivesTheFallbackSize) {
  // The host fails the main window's current_monitor query, so the size falls back to the
  // no-monitor value and the open still succeeds.
  host_.fail_operation("main", "current_monitor");
  ASSERT_TRUE(open());
  EXPECT_EQ(host_.created_windows().back().size, (LogicalSize{1180, 760}));
}

// A wrong calling window, the client role and a signed-out account are each refused with their own
// sentence. The table then walks attendances that are not ready to open.
TEST_F(ViewerWindowTest, OnlyTheTechniciansMainWindowOpensTheViewerOfAReadyAttendance) {
  const std::string technician_only = "O controle remoto é aberto pelo Técnico.";
  // A viewer window created directly serves as the caller, showing that only main may open. It is
  // destroyed afterwards so that later opens do not find it.
  ASSERT_TRUE(host_.app().create_window(viewer_window_spec({900, 600})));
  EXPECT_EQ(open(viewer_window_label).error().sentence(), technician_only);
  ASSERT_TRUE(viewer_window()->destroy());

  auto client = make_state("client");
  // Swaps in a client-role state for a single call and swaps back, so the cases after it keep the
  // technician state.
  std::swap(state_, client);
  EXPECT_EQ(open().error().sentence(), technician_only);
  std::swap(state_, client);

  account::AuthState signed_out;
  // An empty AuthState, with a scheduler that discards the watchdog.
  EXPECT_EQ(open_remote_window(host_.app(), host_.app().window("main"), *state_, signed_out,
                               viewer_, hooks_, [](auto) {})
                .error()
                .sentence(),
            "Entre com sua conta de técnico.");

  struct Case {
    std::string what;
    std::function<void()> prepare;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {"no session", [this] { *state_->session.lock() = nullptr; },
       "O atendimento remoto não está disponível."},
      {"pending", [this] { install(*state_, "remote", "pending", kSession); },
       "Aguarde a conexão com o Cliente para abrir o controle."},
      {"usb", [this] { install(*state_, "usb", "approved", kSession); },
       "Aguarde a conexão com o Cliente para abrir o controle."},
      {"authorization lapsed",
       [this] {
         install(*state_, "remote", "approved", kSession);
         // With the clock moved 21 seconds past the install, open answers with the same sentence
         // as a pending attendance.
         clock().advance(std::chrono::seconds(21));
       },
       "Aguarde a conexão com o Cliente para abrir o controle."},
      {"no session id",
       [this] {
         install(*state_, "remote", "approved", kSession);
         (*state_->session.lock())->status.session_id.reset();
       },
       "Atendimento indisponível."},
  };
  // The cases run in order on the same state. Each prepare reinstalls what it needs, and "no
  // session" comes first because it clears the session.
  for (const auto& c : cases) {
    c.prepare();
    EXPECT_EQ(open().error().sentence(), c.sentence) << c.what;
  }
  // None of the refusals created a viewer, bound an attendance or queued a watchdog.
  EXPECT_EQ(viewers_created(), 1U);  // the one this test made itself
  EXPECT_FALSE(bound());
  EXPECT_EQ(watchdog_count(), 0U);
}

// A viewer already bound to another attendance makes open fail with kOtherWindow, with no
// operation on that window and no rebinding.
TEST_F(ViewerWindowTest, AViewerOfAnotherAttendanceIsLeftUntouched) {
  ASSERT_TRUE(host_.app().create_window(viewer_window_spec({900, 600})));
  viewer_->session_id = "sess_other00";
  EXPECT_EQ(open().error().sentence(), kOtherWindow);
  // Syncs first, so that any operation posted to the host would appear in the list below.
  host_.sync();
  EXPECT_TRUE(host_.operation_names(viewer_window_label).empty());
  EXPECT_EQ(bound(), "sess_other00");
  EXPECT_EQ(viewers_created(), 1U);
}

// Two opens race on separate threads. Both succeed, yet only one window and one watchdog result;
// the later open brings the existing window forward with unminimize, show and set_focus, in that
// order.
TEST_F(ViewerWindowTest, TwoConcurrentOpensCreateOneWindowAndTheSecondBringsItForward) {
  auto first = std::async(std::launch::async, [this] { return open(); });
  auto second = std::async(std::launch::async, [this] { return open(); });
  const auto a = first.get();
  const auto b = second.get();
  ASSERT_TRUE(a) << a.error().sentence();
  ASSERT_TRUE(b) << b.error().sentence();
  EXPECT_EQ(viewers_created(), 1U);
  EXPECT_EQ(watchdog_count(), 1U);
  const auto operations = host_.operation_names(viewer_window_label);
  EXPECT_EQ(operations, (std::vector<std::string>{"unminimize", "show", "set_focus"}));
}

TEST_F(ViewerWindowTest, BringingTheViewerForwardReportsAFailedShowOrFocus) {
  ASSERT_TRUE(open());
  host_.fail_operation(std::string(viewer_window_label), "unminimize");
  EXPECT_TRUE(open());  // an unminimize that fails is of no account
  host_.fail_operation(std::string(viewer_window_label), "set_focus");
  // A failed set_focus is reported with its own sentence.
  EXPECT_EQ(open().error().sentence(), "Não foi possível ativar o controle remoto.");
  host_.fail_operation(std::string(viewer_window_label), "show");
  // show runs before set_focus, so once show fails too its sentence is the one returned.
  EXPECT_EQ(open().error().sentence(), "Não foi possível mostrar o controle remoto.");
}

TEST_F(ViewerWindowTest, AWindowThatCannotBeCreatedLeavesNoSessionBound) {
  // Creating the viewer label fails, so open reports it and leaves neither a binding nor a queued
  // watchdog behind.
  host_.fail_create_window(std::string(viewer_window_label));
  EXPECT_EQ(open().error().sentence(), "Não foi possível abrir a janela do controle remoto.");
  EXPECT_FALSE(bound());
  EXPECT_EQ(watchdog_count(), 0U);
}

// When viewer_frontend_ready is never called, the watchdog waits 12 seconds on the manual clock
// and stops the active remote session once, with an empty argument. It then adds window
// decorations, replaces the page body with a failure message and shows the window. The binding is
// kept.
TEST_F(ViewerWindowTest, AViewerNeverReadyShowsTheFailureFramedAndStopsItsSession) {
  ASSERT_TRUE(open());
  remote_.set_active(std::string(kSession));
  const auto before = clock().now();
  run_watchdogs();
  EXPECT_EQ(clock().now() - before, std::chrono::seconds(12));

  ASSERT_EQ(remote_.stops().size(), 1U);
  EXPECT_FALSE(remote_.stops()[0].has_value());
  const auto window = host_.window_state(viewer_window_label);
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->decorations);
  EXPECT_TRUE(window->visible);
  ASSERT_EQ(window->scripts.size(), 1U);
  // The script's length is pinned as well as its text.
  EXPECT_EQ(window->scripts[0].size(), 161U);
  EXPECT_EQ(window->scripts[0],
            "document.body.innerHTML='<div style=\"padding:40px;font:16px Segoe UI,sans-serif\">"
            "Não foi possível abrir o controle. Feche esta janela e tente novamente.</div>'");
  EXPECT_EQ(host_.operation_names(viewer_window_label),
            (std::vector<std::string>{"set_decorations", "eval", "show"}));
  EXPECT_EQ(bound(), kSession);
}

// The active remote session belongs to another attendance, so the watchdog stops nothing. Although
// set_decorations fails, the watchdog still goes on to eval and show.
TEST_F(ViewerWindowTest, TheWatchdogStopsOnlyTheRemoteSessionOfItsOwnAttendance) {
  ASSERT_TRUE(open());
  remote_.set_active(std::string("sess_other00"));
  // Every step of the fallback is tried even when one fails.
  host_.fail_operation(std::string(viewer_window_label), "set_decorations");
  run_watchdogs();
  EXPECT_TRUE(remote_.stops().empty());
  EXPECT_EQ(host_.operation_names(viewer_window_label),
            (std::vector<std::string>{"set_decorations", "eval", "show"}));
}

// Readiness that comes before the watchdog runs marks ready, shows and focuses the window and
// leaves it frameless; the watchdog then stops nothing.
TEST_F(ViewerWindowTest, AViewerReadyInTimeIsShownAndFocusedAndTheWatchdogDoesNothing) {
  ASSERT_TRUE(open());
  remote_.set_active(std::string(kSession));
  const auto ready = viewer_frontend_ready(host_.app(), viewer_window(), *viewer_);
  ASSERT_TRUE(ready) << ready.error().sentence();
  EXPECT_TRUE(ready->is_null());
  EXPECT_TRUE(viewer_->ready);
  run_watchdogs();
  EXPECT_TRUE(remote_.stops().empty());
  const auto window = host_.window_state(viewer_window_label);
  EXPECT_TRUE(window->visible);
  EXPECT_TRUE(window->focused);
  EXPECT_FALSE(window->decorations);
  // The native file drop is posted to the UI thread first, so it is armed before the show.
  EXPECT_EQ(host_.operation_names(viewer_window_label),
            (std::vector<std::string>{"native_handle", "set_native_drop_handler", "show",
                                      "set_focus"}));
}

// Once the binding is cleared, the watchdog does nothing: no stop and no window operation.
TEST_F(ViewerWindowTest, AWatchdogOfAForgottenViewerDoesNothing) {
  ASSERT_TRUE(open());
  remote_.set_active(std::string(kSession));
  (void)clear_viewer_session(*viewer_);
  run_watchdogs();
  EXPECT_TRUE(remote_.stops().empty());
  EXPECT_TRUE(host_.operation_names(viewer_window_label).empty());
}

// Readiness from the main window is refused and leaves ready false. From the viewer, ready is set
// even when the set_focus that follows fails and is reported. After the binding is cleared the
// call is refused and ready reads false.
TEST_F(ViewerWindowTest, ReadinessNeedsTheViewerOfAnAttendanceAndAWindowThatShows) {
  const std::string unavailable = "A janela do atendimento não está disponível.";
  ASSERT_TRUE(open());
  EXPECT_EQ(
      viewer_frontend_ready(host_.app(), host_.app().window("main"), *viewer_).error().sentence(),
      unavailable);
  EXPECT_FALSE(viewer_->ready);

  host_.fail_operation(std::string(viewer_window_label), "set_focus");
  EXPECT_EQ(viewer_frontend_ready(host_.app(), viewer_window(), *viewer_).error().sentence(),
            "Não foi possível mostrar o controle remoto.");
  EXPECT_TRUE(viewer_->ready);

  // After a sign-out has forgotten the viewer's attendance.
  (void)clear_viewer_session(*viewer_);
  EXPECT_EQ(viewer_frontend_ready(host_.app(), viewer_window(), *viewer_).error().sentence(),
            unavailable);
  EXPECT_FALSE(viewer_->ready);
}

// The context holds role, the pairing's session status and the full-screen flag, in that key
// order. Comparing the dumps of ordered_json checks that order too.
TEST_F(ViewerWindowTest, TheContextCarriesRoleSessionAndFullScreen) {
  ASSERT_TRUE(open());
  auto context = get_remote_context(viewer_window(), *state_, *viewer_);
  ASSERT_TRUE(context) << context.error().sentence();
  EXPECT_EQ(context->dump(),
            nlohmann::ordered_json(
                {{"role", "technician"},
                 {"session", pairing::session_status_json(*pairing::pairing_snapshot(*state_))},
                 {"fullscreen", false}})
                .dump());

  const auto full = remote_window_fullscreen(viewer_window(), *state_, *viewer_, true);
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, true);
  // Full screen is set, then read back through the context, which asks the host.
  EXPECT_EQ((*get_remote_context(viewer_window(), *state_, *viewer_))["fullscreen"], true);
  const auto windowed = remote_window_fullscreen(viewer_window(), *state_, *viewer_, false);
  ASSERT_TRUE(windowed);
  EXPECT_EQ(*windowed, false);

  // The host cannot tell: not in full screen.
  host_.fail_operation(std::string(viewer_window_label), "is_fullscreen");
  // When the host cannot answer is_fullscreen, the context reports false rather than an error.
  EXPECT_EQ((*get_remote_context(viewer_window(), *state_, *viewer_))["fullscreen"], false);

  // The pairing session has gone while the viewer still holds it.
  *state_->session.lock() = nullptr;
  // With the pairing session cleared, a viewer still bound to kSession gets a null session rather
  // than an error.
  context = get_remote_context(viewer_window(), *state_, *viewer_);
  ASSERT_TRUE(context) << context.error().sentence();
  EXPECT_TRUE((*context)["session"].is_null());

  // A viewer of another attendance.
  install(*state_, "remote", "approved", "sess_other00");
  // A pairing session with a different id makes the bound viewer's context fail with kOtherWindow.
  // A call from main gets the window sentence instead.
  EXPECT_EQ(get_remote_context(viewer_window(), *state_, *viewer_).error().sentence(),
            kOtherWindow);
  EXPECT_EQ(get_remote_context(host_.app().window("main"), *state_, *viewer_).error().sentence(),
            "Abra o controle pela janela REMOTO.");
}

// Minimize and full screen refuse a caller that is not the viewer and report host failures with
// their own sentences. Once the binding is cleared, they refuse with kOtherWindow.
TEST_F(ViewerWindowTest, MinimizeAndFullScreenRunTheGuardAndReportTheirFailures) {
  EXPECT_EQ(
      remote_window_minimize(host_.app().window("main"), *state_, *viewer_).error().sentence(),
      "Abra o controle pela janela REMOTO.");
  ASSERT_TRUE(open());
  EXPECT_TRUE(remote_window_minimize(viewer_window(), *state_, *viewer_));
  EXPECT_TRUE(host_.window_state(viewer_window_label)->minimized);
  host_.fail_operation(std::string(viewer_window_label), "minimize");
  host_.fail_operation(std::string(viewer_window_label), "set_fullscreen");
  EXPECT_EQ(remote_window_minimize(viewer_window(), *state_, *viewer_).error().sentence(),
            "Não foi possível minimizar a janela.");
  EXPECT_EQ(remote_window_fullscreen(viewer_window(), *state_, *viewer_, true).error().sentence(),
            "Não foi possível ajustar a tela cheia.");
  (void)clear_viewer_session(*viewer_);
  EXPECT_EQ(remote_window_minimize(viewer_window(), *state_, *viewer_).error().sentence(),
            kOtherWindow);
}

// Adds close on the viewer window. pairing_held tells whether the pairing session is still stored,
// and end_requests counts DELETE /v1/session requests to the fake service.
class ViewerCloseTest : public ViewerWindowTest {
 protected:
  Result<nlohmann::ordered_json> close() {
    return remote_window_close(host_.app(), viewer_window(), *state_, *viewer_, hooks_);
  }
  bool pairing_held() { return *state_->session.lock() != nullptr; }
  std::size_t end_requests() { return requests("DELETE", "/v1/session").size(); }
};

// A normal close stops the active remote session, sends one end request, drops the pairing and the
// binding, destroys the viewer, and shows and focuses main.
TEST_F(ViewerCloseTest, ClosingEndsTheAttendanceDestroysTheViewerAndShowsTheMainWindow) {
  ASSERT_TRUE(open());
  remote_.set_active(std::string(kSession));
  const auto closed = close();
  ASSERT_TRUE(closed) << closed.error().sentence();
  EXPECT_TRUE(closed->is_null());
  EXPECT_EQ(remote_.stops().size(), 1U);
  EXPECT_EQ(end_requests(), 1U);
  EXPECT_FALSE(pairing_held());
  EXPECT_FALSE(bound());
  EXPECT_TRUE(host_.window_state(viewer_window_label)->destroyed);
  const auto main = host_.window_state("main");
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->focused);
}

// When remote desktop never settles, close waits at least 30 seconds on the manual clock. It still
// ends the attendance and drops the pairing, but it returns an error and keeps the binding and the
// window. A later close, once remote desktop has settled, destroys the window.
TEST_F(ViewerCloseTest, ASessionThatDoesNotSettleStillEndsTheAttendanceAndKeepsTheWindow) {
  ASSERT_TRUE(open());
  remote_.set_settles(false);
  const auto before = clock().now();
  EXPECT_EQ(close().error().sentence(),
            "O controle foi interrompido; aguarde a limpeza do acesso remoto.");
  EXPECT_GE(clock().now() - before, std::chrono::seconds(30));
  EXPECT_EQ(end_requests(), 1U);
  EXPECT_FALSE(pairing_held());
  EXPECT_EQ(bound(), kSession);
  EXPECT_FALSE(host_.window_state(viewer_window_label)->destroyed);

  // The page may close again once remote desktop has settled.
  remote_.set_settles(true);
  EXPECT_TRUE(close());
  EXPECT_TRUE(host_.window_state(viewer_window_label)->destroyed);
}

// The service answers 200 with ok false, so ending the attendance fails. Because nothing was left
// installed, close still succeeds: it unbinds the viewer and destroys the window.
TEST_F(ViewerCloseTest, AFailedEndThatLeftNothingBehindClosesTheViewer) {
  ASSERT_TRUE(open());
  service_.script("DELETE", "/v1/session", ScriptedReply::json(200, R"({"ok":false})"));
  const auto closed = close();
  ASSERT_TRUE(closed) << closed.error().sentence();
  EXPECT_EQ(end_requests(), 1U);
  EXPECT_TRUE(pairing_held());  // kept, closed, for a later attempt
  EXPECT_FALSE(bound());
  EXPECT_TRUE(host_.window_state(viewer_window_label)->destroyed);
}

TEST_F(ViewerCloseTest, AFailedEndThatLeftATunnelBehindKeepsTheViewer) {
  ASSERT_TRUE(open());
  service_.script("DELETE", "/v1/session", ScriptedReply::json(200, R"({"ok":false})"));
  (*state_->session.lock())->vpn.service_installed = true;
  const auto closed = close();
  ASSERT_FALSE(closed);
  EXPECT_FALSE(closed.error().sentence().empty());
  EXPECT_EQ(bound(), kSession);
  EXPECT_FALSE(host_.window_state(viewer_window_label)->destroyed);
}

// A close from main is refused before anything is stopped or the service is called. A failed
// destroy is reported, and by then the binding has already been cleared.
TEST_F(ViewerCloseTest, ClosingNeedsTheViewerAndReportsAWindowThatWillNotGo) {
  EXPECT_EQ(remote_window_close(host_.app(), host_.app().window("main"), *state_, *viewer_, hooks_)
                .error()
                .sentence(),
            "Abra o controle pela janela REMOTO.");
  EXPECT_TRUE(remote_.stops().empty());
  EXPECT_EQ(end_requests(), 0U);

  ASSERT_TRUE(open());
  host_.fail_operation(std::string(viewer_window_label), "destroy");
  EXPECT_EQ(close().error().sentence(), "Não foi possível fechar o controle remoto.");
  EXPECT_FALSE(bound());
}

}  // namespace
}  // namespace kivo::remote
