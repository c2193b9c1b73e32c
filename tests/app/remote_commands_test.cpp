// The remote-desktop commands as the pages call them: through the program's table and the
// dispatcher on the fake host, over a real remote-desktop state whose session sides wait for the
// session's end, and a pairing state pointed at the service double on the manual clock. The
// order of the checks of remote_start in both editions, the viewer commands once the session has
// ended, the latest frame before the first one arrived, and the viewer window's own rows.
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/command_table.h"
#include "app/dispatcher.h"
#include "app/session_services.h"
#include "app_test_support.h"
#include "lifecycle_fixture.h"
#include "remote/remote_lifecycle.h"
#include "remote/remote_session.h"
#include "remote/remote_state.h"
#include "remote/stream_settings.h"
#include "remote/viewer_window_state.h"
#include "remote_fixture.h"
#include "saved/saved_state.h"
#include "saved_world.h"
#include "support/fake_host.h"

namespace kivo::app {
namespace {

using test_support::ReplyRecord;

constexpr std::string_view kSession = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kAuthorization =
    "A autorização do acesso remoto expirou ou foi encerrada.";

const nlohmann::json kMove = {{"kind", "move"}, {"x", 0.5}, {"y", 1.0}};

nlohmann::json default_settings() {
  return nlohmann::json::parse(remote::stream_settings_json(remote::StreamSettings{}).dump());
}

class RemoteCommandsTest : public pairing::test::LifecycleTest {
 protected:
  ~RemoteCommandsTest() override {
    if (!started_) return;
    (void)remote::stop_remote_session(*remote_);
    EXPECT_TRUE(
        remote::testing::eventually([this] { return remote::remote_session_settled(*remote_); }));
    host_.app().exit(0);
    host_.wait();
  }

  // Time moves only when the test says: the settle waits of a stop poll in real time until the
  // session threads have ended, however loaded the machine.
  RemoteCommandsTest() { platform::current().clock = &clock_; }

  // A shell of the edition over a remote-desktop state whose sides only wait for the end, with
  // the program's table on the fake host; the main window and the viewer are open.
  void start(core::Edition edition) {
    const std::string word(core::edition_word(edition));
    pairing_ = make_state(word);
    auto saved = std::make_shared<saved::SavedMachinesState>();
    saved->edition = word;
    shell_ = test::make_shell(edition, runtime_, pairing_, saved, pairing::RemoteDesktop{});
    remote_ = shell_->states.get<remote::RemoteState>();
    remote_->services =
        std::make_shared<const remote::RemoteServices>(remote::testing::held_services(side_));
    shell_->lifecycle =
        build_session_lifecycle(shell_->states, pairing::remote_desktop_hooks(remote_));
    viewer_ = shell_->states.get<remote::ViewerWindowState>();

    platform::Hooks hooks;
    hooks.on_setup = [this](platform::App& app) {
      shell_->app = &app;
      return Result<void>{};
    };
    hooks.on_command = [this](platform::Invocation& call) {
      return dispatch_command(*shell_, table_, *shell_->app.load(), call);
    };
    ASSERT_TRUE(host_.start(test::test_host_config(), std::move(hooks)));
    started_ = true;
  }

  void sign_in() { test::sign_in(*shell_->states.get<account::AuthState>()); }
  // A signed-in technician whose viewer of the ready attendance started its remote session.
  void start_technician_viewer() {
    start(core::Edition::technician);
    sign_in();
    ready_session();
    bind_viewer(kSession);
    ASSERT_TRUE(call("remote_start").is_json());
  }
  void ready_session() { install(*pairing_, "remote", "approved", kSession); }
  void bind_viewer(std::string_view id) { viewer_->session_id = std::string(id); }

  ReplyRecord call(std::string name, std::string_view label = "remote-viewer",
                   nlohmann::json args = nlohmann::json::object()) {
    return host_.invoke(label, std::move(name), std::move(args)).get();
  }

  std::string state_word() { return remote::remote_status_snapshot(*remote_).state; }

  std::shared_ptr<remote::RemoteSession> current_session() {
    std::lock_guard lock(remote_->slot_mutex);
    return remote_->session;
  }

  saved::test::WorldClock clock_;
  PoolRuntime runtime_{4};
  CommandTable table_ = command_table();
  std::shared_ptr<remote::testing::HeldSide> side_ = std::make_shared<remote::testing::HeldSide>();
  std::shared_ptr<pairing::PairingState> pairing_;
  std::shared_ptr<Shell> shell_;
  std::shared_ptr<remote::RemoteState> remote_;
  std::shared_ptr<remote::ViewerWindowState> viewer_;
  test_support::FakeHost host_;
  bool started_ = false;
};

TEST_F(RemoteCommandsTest, TheCustomersStartChecksThePrerequisitesBeforeTheWindow) {
  start(core::Edition::client);
  EXPECT_EQ(call("remote_start").error(), "Entre em uma sessão de acesso remoto.");
  ready_session();
  EXPECT_EQ(call("remote_start").error(), "Atendimento indisponível nesta janela.");
  EXPECT_EQ(state_word(), "idle");

  const auto started = call("remote_start", "main");
  ASSERT_TRUE(started.is_json()) << started.error();
  EXPECT_EQ(started.json()["role"], "client");
  EXPECT_EQ(started.json()["sessionId"], kSession);
  EXPECT_TRUE(current_session()->is_active());

  // The viewer's commands need the technician's edition.
  EXPECT_EQ(call("remote_frame").error(), "Abra o controle pela janela REMOTO.");

  // Status and stop from any window.
  EXPECT_EQ(call("remote_status").json()["sessionId"], kSession);
  const auto stopped = call("remote_stop");
  ASSERT_TRUE(stopped.is_json()) << stopped.error();
  EXPECT_EQ(stopped.json()["state"], "stopped");
}

TEST_F(RemoteCommandsTest, TheTechniciansStartNeedsTheViewerOfThatAttendance) {
  start(core::Edition::technician);
  ready_session();
  bind_viewer(kSession);
  // The dispatcher's gate comes first; stopping needs no sign-in and no viewer.
  EXPECT_EQ(call("remote_start").error(), "Entre com sua conta de técnico.");
  EXPECT_EQ(call("remote_stop", "main").json()["state"], "idle");
  sign_in();

  EXPECT_EQ(call("remote_start", "main").error(), "Abra o controle pela janela REMOTO.");
  bind_viewer("fedcba9876543210fedcba9876543210");
  EXPECT_EQ(call("remote_start").error(),
            "Esta janela pertence a outro atendimento. Abra o controle novamente.");
  EXPECT_EQ(state_word(), "idle");

  bind_viewer(kSession);
  const auto started = call("remote_start");
  ASSERT_TRUE(started.is_json()) << started.error();
  EXPECT_EQ(started.json()["role"], "technician");
  // The same attendance again: its snapshot, nothing new started.
  const auto session = current_session();
  EXPECT_TRUE(call("remote_start").is_json());
  EXPECT_EQ(current_session(), session);
}

TEST_F(RemoteCommandsTest, TheLatestFrameBeforeTheFirstOneIsAnEmptyBinaryReply) {
  ASSERT_NO_FATAL_FAILURE(start_technician_viewer());

  const auto empty = call("remote_frame");
  ASSERT_TRUE(empty.is_bytes()) << empty.error();
  EXPECT_TRUE(empty.bytes().empty());

  {
    const auto session = current_session();
    std::lock_guard lock(session->latest_frame_mutex);
    session->latest_frame = {0xFF, 0xD8, 0xFF, 0xD9};
  }
  EXPECT_EQ(call("remote_frame").bytes(), (std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xD9}));
  EXPECT_EQ(call("remote_frame", "main").error(), "Abra o controle pela janela REMOTO.");
}

TEST_F(RemoteCommandsTest, ViewerCommandsAfterTheEndAnswerTheAuthorizationAndTheErrorTurnsStopped) {
  ASSERT_NO_FATAL_FAILURE(start_technician_viewer());
  remote::fail_remote_session(*current_session(), "O Cliente encerrou a conexão.");
  EXPECT_EQ(call("remote_status").json()["state"], "error");

  EXPECT_EQ(call("remote_frame").error(), kAuthorization);
  const auto status = call("remote_status").json();
  EXPECT_EQ(status["state"], "stopped");
  EXPECT_TRUE(status["message"].is_null());
  EXPECT_EQ(call("remote_frame").error(), kAuthorization);
  EXPECT_EQ(call("remote_input", "remote-viewer", {{"event", kMove}}).error(), kAuthorization);
  EXPECT_EQ(call("remote_configure", "remote-viewer", {{"settings", default_settings()}}).error(),
            kAuthorization);
  EXPECT_EQ(call("remote_set_privacy", "remote-viewer", {{"enabled", true}}).error(),
            kAuthorization);
}

TEST_F(RemoteCommandsTest, ControlCommandsReadTheirArgumentsBeforeAnyCheck) {
  ASSERT_NO_FATAL_FAILURE(start_technician_viewer());
  const nlohmann::json bad_event = {{"kind", "move"}, {"x", 0.5}};
  EXPECT_EQ(call("remote_input", "main", {{"event", bad_event}}).error(),
            argument_error_sentence("remote_input", "event"));
  nlohmann::json bad_settings = default_settings();
  bad_settings.erase("fps");
  EXPECT_EQ(call("remote_configure", "main", {{"settings", bad_settings}}).error(),
            argument_error_sentence("remote_configure", "settings"));
  // From the main window a readable argument meets the viewer's guard.
  EXPECT_EQ(call("remote_input", "main", {{"event", kMove}}).error(),
            "Abra o controle pela janela REMOTO.");
}

TEST_F(RemoteCommandsTest, ControlCommandsReachTheControlChannelAfterTheGuard) {
  ASSERT_NO_FATAL_FAILURE(start_technician_viewer());
  // The session's sides never open a control channel here: each operation's own answer.
  EXPECT_EQ(call("remote_input", "remote-viewer", {{"event", kMove}}).error(),
            "O controle remoto ainda não está pronto.");
  EXPECT_EQ(call("remote_set_privacy", "remote-viewer", {{"enabled", true}}).error(),
            "O canal de controle ainda não está pronto para alterar a privacidade.");
  const auto configured =
      call("remote_configure", "remote-viewer", {{"settings", default_settings()}});
  ASSERT_TRUE(configured.is_json()) << configured.error();
  EXPECT_EQ(configured.json()["sessionId"], kSession);
  EXPECT_TRUE(current_session()->is_active());
}

TEST_F(RemoteCommandsTest, ALapsedAuthorizationStopsTheActiveSession) {
  ASSERT_NO_FATAL_FAILURE(start_technician_viewer());
  clock_.advance(std::chrono::seconds(21));
  sign_in();  // the technician's own sign-in stays valid
  EXPECT_EQ(call("remote_frame").error(), kAuthorization);
  EXPECT_FALSE(current_session()->is_active());
  EXPECT_EQ(state_word(), "stopped");
}

TEST_F(RemoteCommandsTest, TheViewerWindowsCommandsFollowTheirRows) {
  start(core::Edition::technician);
  ready_session();
  bind_viewer(kSession);
  // Not signed in: opening is gated, closing is not (it meets its own guard from main).
  EXPECT_EQ(call("open_remote_window", "main").error(), "Entre com sua conta de técnico.");
  EXPECT_EQ(call("remote_window_close", "main").error(), "Abra o controle pela janela REMOTO.");
  sign_in();
  EXPECT_EQ(call("remote_window_fullscreen").error(),
            argument_error_sentence("remote_window_fullscreen", "enabled"));
  EXPECT_EQ(call("remote_window_fullscreen", "remote-viewer", {{"enabled", false}}).json(), false);

  // The viewer's readiness, routed by the calling window's label, shows it.
  EXPECT_TRUE(call("frontend_ready").json().is_null());
  EXPECT_TRUE(viewer_->ready);
  host_.sync();
  EXPECT_TRUE(host_.window_state("remote-viewer")->visible);

  const auto context = call("get_remote_context");
  ASSERT_TRUE(context.is_json()) << context.error();
  EXPECT_EQ(context.json()["role"], "technician");
  EXPECT_EQ(context.json()["session"]["sessionId"], kSession);

  // Opening again for the same attendance brings the open viewer forward.
  EXPECT_TRUE(call("open_remote_window", "main").json().is_null());
  EXPECT_EQ(host_.created_windows().size(), 2U);  // the two of the start

  EXPECT_TRUE(call("remote_window_close").json().is_null());
  EXPECT_TRUE(host_.window_state("remote-viewer")->destroyed);
  EXPECT_FALSE(viewer_->session_id.has_value());
}

}  // namespace
}  // namespace kivo::app
