// Ending a pairing session against the service double over TLS: which requests apply to the
// current session, every answer of the service to the end request, the order of the local steps
// and of their sentences, the test of a clean computer, and the page's end command.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/elevated_runner.h"
#include "lifecycle_fixture.h"
#include "pairing/remote_readiness.h"
#include "pairing/session_end.h"
#include "remote/viewer_window_state.h"
#include "support/fake_host.h"

namespace kivo::pairing::test {
namespace {

using kivo::test::ScriptedReply;

// Expected prefix when local cleanup finished but the service did not confirm revocation; the
// reason sentence follows it.
constexpr std::string_view unconfirmed =
    "A VPN local foi removida. Não foi possível confirmar a revogação no servidor: ";

// A child that never ends while the test looks at it.
class RunningChild final : public platform::ChildProcess {
 public:
  // try_wait returns an empty optional, meaning still running, so the USB side stays owed until
  // the test resets the pending process.
  std::uint32_t pid() const override { return 4242; }
  std::uint32_t process_group() const override { return 4242; }
  platform::OsResult<std::optional<int>> try_wait() override { return std::optional<int>(); }
  void kill_group() noexcept override {}
  platform::OsResult<int> wait() override { return 0; }
};

// Compares outcomes as strings: an empty string means the end succeeded, anything else is the
// error's sentence.
class SessionEndTest : public LifecycleTest {
 protected:
  // The condition that applies to any installed session.
  static EndCondition always() { return {EndCondition::Always{}}; }

  std::string end(PairingState& state, const EndCondition& condition) {
    const auto ended = end_pairing_session(state, condition);
    return ended ? "" : ended.error().sentence();
  }

  // The technician state used by every test unless one builds its own.
  std::shared_ptr<PairingState> state_ = make_state("technician");
};

// One service answer to DELETE /v1/session, and the sentence expected for it.
struct DeleteCase {
  const char* what;
  std::optional<ScriptedReply> reply;  // nothing: the service's own answer
  std::string sentence;                // empty: confirmed, the session is forgotten
};

// A 4000-byte body that the double cuts off at once. 401, 404 and 410 are expected to count as
// confirmed from the status alone, without reading the body.
ScriptedReply unread(int status) {
  ScriptedReply reply = ScriptedReply::json(status, std::string(4000, 'x'));
  reply.abort_after = 0;  // reading the body would fail the request
  return reply;
}

// Every answer is crossed with every applying condition. Confirmed answers forget the session; the
// others keep it closed and stripped for a later attempt. In both cases one DELETE is sent with
// the session's token and the remote authorization is cleared.
TEST_F(SessionEndTest, UnderEveryConditionEachAnswerForgetsTheSessionOrKeepsItClosed) {
  const std::vector<DeleteCase> cases = {
      {"ok true", ScriptedReply::json(200, R"({"ok":true,"extra":1})"), ""},
      {"401 unread", unread(401), ""},
      {"404 unread", unread(404), ""},
      {"410 unread", unread(410), ""},
      {"ok false", ScriptedReply::json(200, R"({"ok":false})"),
       std::string(unconfirmed) + "O servidor não confirmou o encerramento."},
      {"70,000 bytes", ScriptedReply::json(200, R"({"ok":true,"pad":")" + std::string(70000, 'p') + "\"}"),
       std::string(unconfirmed) + "Resposta do servidor excedeu o limite permitido."},
      {"not a Deleted", ScriptedReply::json(200, R"({"ok":"yes"})"),
       std::string(unconfirmed) + "O servidor enviou uma resposta incompatível."},
      {"409", ScriptedReply::json(409, "{}"),
       std::string(unconfirmed) + "Esta sessão já está em uso ou não permite essa ação."},
      {"503", ScriptedReply::json(503, "{}"),
       std::string(unconfirmed) + "O servidor está temporariamente indisponível."},
      {"418", ScriptedReply::json(418, "{}"),
       std::string(unconfirmed) + "O servidor não conseguiu concluir a operação."},
  };
  // Every condition under which an end applies: the answers are treated alike.
  struct Applying {
    const char* what;
    std::string status;
    EndCondition condition;
    bool revoked = false;
  };
  // "finished" uses a closed session because RemoteFinished needs a finished remote session.
  // "revoked grant" sets the revoked flag through the revoked field.
  const std::vector<Applying> conditions = {
      {"always", "approved", always()},
      {"finished", "closed", {EndCondition::RemoteFinished{}}},
      {"revoked grant", "approved", {EndCondition::SavedGrantRevoked{}}, true},
      {"same session", "approved", {EndCondition::SameSession{"sess_1234abcd"}}},
  };
  for (const auto& c : cases) {
    for (const auto& applying : conditions) {
      const std::string what = std::string(c.what) + ", " + applying.what;
      service_.clear_log();
      // Set on each round so one round's flag does not leak into the next.
      state_->saved_grant_revoked = applying.revoked;
      const auto session = install(*state_, "remote", applying.status);
      // Without a script, the double's own answer confirms the end.
      if (c.reply) service_.script("DELETE", "/v1/session", *c.reply);
      EXPECT_EQ(end(*state_, applying.condition), c.sentence) << what;

      const auto deletes = requests("DELETE", "/v1/session");
      ASSERT_EQ(deletes.size(), 1U) << what;
      EXPECT_EQ(deletes[0].header("Authorization"), "Bearer " + std::string(session->token.view()));
      // The authorization is gone whatever the service said.
      EXPECT_FALSE(remote_authorization_fresh(*state_, "sess_1234abcd")) << what;
      if (c.sentence.empty()) {
        EXPECT_EQ(installed(*state_), nullptr) << what;
        continue;
      }
      // Kept for a later attempt: closed, without its credential or network, tunnel removed.
      ASSERT_EQ(installed(*state_), session) << what;
      EXPECT_EQ(session->status.status, "closed");
      EXPECT_FALSE(session->status.network_ready);
      EXPECT_FALSE(session->remote_credential.has_value());
      EXPECT_EQ(session->status.vpn_status, "not_configured");
      EXPECT_FALSE(session->vpn.tunnel_name.has_value());
      // A kept session with its tunnel removed and no USB change still counts as clean.
      EXPECT_TRUE(pairing_is_clean(*state_)) << what;
    }
  }
}

// The first end fails and leaves a closed session. RemoteFinished now applies to it, and the
// double's own answer confirms the second DELETE.
TEST_F(SessionEndTest, AKeptSessionIsEndedAgainByTheNextRequest) {
  install(*state_, "remote", "approved");
  service_.script("DELETE", "/v1/session", ScriptedReply::json(503, "{}"));
  EXPECT_NE(end(*state_, always()), "");
  // Now closed: the host loop's condition applies too, and the service's own answer confirms.
  EXPECT_EQ(end(*state_, {EndCondition::RemoteFinished{}}), "");
  EXPECT_EQ(installed(*state_), nullptr);
  EXPECT_EQ(requests("DELETE", "/v1/session").size(), 2U);
}

// USB sessions match only always(). A live approved remote session is not finished unless its
// expiry has been reached or it was rejected. SavedGrantRevoked needs the flag, and SameSession
// needs the matching id. Conditions that do not apply succeed without a request and without
// touching the session.
TEST_F(SessionEndTest, ARequestWhoseConditionDoesNotHoldDoesNothing) {
  struct Case {
    const char* what;
    std::string mode;
    std::string status;
    std::function<void(PairingState&, PairingSession&)> prepare;
    EndCondition condition;
    bool applies;
  };
  const auto nothing = [](PairingState&, PairingSession&) {};
  const auto revoke = [](PairingState& s, PairingSession&) { s.saved_grant_revoked = true; };
  // An expiry equal to the current second already counts as finished.
  const auto expire = [this](PairingState&, PairingSession& s) {
    s.status.expires_at = static_cast<std::uint64_t>(clock().unix_seconds());
  };
  const std::vector<Case> cases = {
      {"finished, usb", "usb", "closed", nothing, {EndCondition::RemoteFinished{}}, false},
      {"revoked, usb", "usb", "approved", revoke, {EndCondition::SavedGrantRevoked{}}, false},
      {"same id, usb", "usb", "approved", nothing, {EndCondition::SameSession{"sess_1234abcd"}}, false},
      {"live remote", "remote", "approved", nothing, {EndCondition::RemoteFinished{}}, false},
      {"expired remote", "remote", "approved", expire, {EndCondition::RemoteFinished{}}, true},
      {"rejected remote", "remote", "rejected", nothing, {EndCondition::RemoteFinished{}}, true},
      {"not revoked", "remote", "approved", nothing, {EndCondition::SavedGrantRevoked{}}, false},
      {"revoked", "remote", "approved", revoke, {EndCondition::SavedGrantRevoked{}}, true},
      {"other id", "remote", "approved", nothing, {EndCondition::SameSession{"sess_other99"}}, false},
      {"same id", "remote", "approved", nothing, {EndCondition::SameSession{"sess_1234abcd"}}, true},
      {"always, usb", "usb", "approved", nothing, always(), true},
  };
  for (const auto& c : cases) {
    service_.clear_log();
    // Cleared each round; only the revoke preparation sets it.
    state_->saved_grant_revoked = false;
    const auto session = install(*state_, c.mode, c.status);
    c.prepare(*state_, *session);
    // Captured so an unapplied request can be shown to leave the status unchanged.
    const std::string status_before = session->status.status;
    EXPECT_EQ(end(*state_, c.condition), "") << c.what;
    EXPECT_EQ(requests("DELETE", "/v1/session").size(), c.applies ? 1U : 0U) << c.what;
    EXPECT_EQ(installed(*state_) == nullptr, c.applies) << c.what;
    if (!c.applies) {
      EXPECT_EQ(session->status.status, status_before) << c.what;
    }
  }
}

// With the session slot empty but an authorization still recorded, always() succeeds at once,
// clears the authorization and sends nothing.
TEST_F(SessionEndTest, AlwaysWithoutASessionSucceedsAtOnceAndClearsTheAuthorization) {
  const auto session = install(*state_, "remote", "approved");
  // The authorization stays recorded while the session is gone from the state.
  *state_->session.lock() = nullptr;
  ASSERT_TRUE(remote_authorization_fresh(*state_, "sess_1234abcd"));
  EXPECT_EQ(end(*state_, always()), "");
  EXPECT_FALSE(remote_authorization_fresh(*state_, "sess_1234abcd"));
  EXPECT_EQ(service_.request_count(), 0U);
}

// Four end calls each send a DELETE, and the sentence returned is that of the earliest unfinished
// local step. First comes the USB side, then the tunnel, then the service's refusal. The fourth
// call succeeds.
TEST_F(SessionEndTest, TheUsbSideComesBeforeTheTunnelAndTheTunnelBeforeTheService) {
  service_.script("DELETE", "/v1/session", ScriptedReply::json(409, "{}"));
  auto session = install(*state_, "usb", "approved");
  // A child that never finishes keeps a USB operation pending.
  session->usb.pending_process.emplace(std::make_unique<RunningChild>());
  session->vpn.service_installed = true;
  EXPECT_EQ(end(*state_, always()),
            "Restaure o USB antes de remover a VPN: Uma operação USB ainda está em andamento no "
            "Windows. Aguarde para limpar.");
  // The tunnel was left alone while the USB side is owed; the record says what is owed.
  EXPECT_TRUE(session->vpn.service_installed);
  // The owed USB restore is written on the session for the page to show.
  EXPECT_EQ(session->usb.cleanup_message,
            "A sessão terminou. Restaure o USB local antes de remover a VPN.");
  EXPECT_EQ(session->status.status, "closed");
  EXPECT_FALSE(pairing_is_clean(*state_));

  // USB restored; the tunnel cannot be removed (no WireGuard here): its sentence comes next.
  session->usb.pending_process.reset();
  service_.script("DELETE", "/v1/session", ScriptedReply::json(409, "{}"));
  EXPECT_EQ(end(*state_, always()), "WireGuard indisponível; não foi possível remover o túnel.");
  EXPECT_EQ(session->status.vpn_status, "needs_admin");
  EXPECT_FALSE(session->usb.cleanup_message.has_value());
  EXPECT_FALSE(pairing_is_clean(*state_));

  // Tunnel gone too: only the service's refusal remains.
  session->vpn.service_installed = false;
  service_.script("DELETE", "/v1/session", ScriptedReply::json(409, "{}"));
  EXPECT_EQ(end(*state_, always()),
            std::string(unconfirmed) + "Esta sessão já está em uso ou não permite essa ação.");
  EXPECT_TRUE(pairing_is_clean(*state_));
  // No script now, so the double's own answer confirms and the session is forgotten.
  EXPECT_EQ(end(*state_, always()), "");
  EXPECT_EQ(installed(*state_), nullptr);
  EXPECT_EQ(requests("DELETE", "/v1/session").size(), 4U);
}

// A port with nothing listening: the connection fails, yet the tunnel is removed and the session
// is kept for a retry.
TEST_F(SessionEndTest, AnUnreachableServiceStillCleansUpLocally) {
  const auto unreachable =
      make_state("client", "https://127.0.0.1:" + std::to_string(kivo::test::closed_port()));
  const auto session = install(*unreachable, "remote", "approved");
  EXPECT_EQ(end(*unreachable, always()),
            std::string(unconfirmed) +
                "Não foi possível abrir uma conexão segura. Verifique a internet e o certificado.");
  EXPECT_EQ(installed(*unreachable), session);
  EXPECT_EQ(session->status.vpn_status, "not_configured");
}

// An end step that throws is turned into the interruption sentence, and the session lock is free
// afterwards.
TEST_F(SessionEndTest, ALostEndStepGivesItsSentenceAndFreesTheLock) {
  install(*state_, "remote", "approved");
  const EndStep lost = [](SessionGuard, std::optional<Error>) -> Result<void> {
    throw std::runtime_error("worker lost");
  };
  EXPECT_EQ(end_pairing_session(*state_, always(), lost).error().sentence(),
            "O encerramento VPN foi interrompido.");
  EXPECT_TRUE(state_->session.try_lock().has_value());
}

// Only a tunnel service, a pending USB process, a share, an attachment or a firewall rule make the
// computer unclean.
TEST_F(SessionEndTest, CleanMeansNoTunnelServiceAndNoUsbChange) {
  EXPECT_TRUE(pairing_is_clean(*state_));
  const std::vector<std::pair<const char*, std::function<void(PairingSession&)>>> leftovers = {
      {"tunnel service", [](PairingSession& s) { s.vpn.service_installed = true; }},
      {"pending USB process",
       [](PairingSession& s) { s.usb.pending_process.emplace(std::make_unique<RunningChild>()); }},
      {"share", [](PairingSession& s) { s.usb.shares.push_back(UsbShare{"USB\\VID_1", "1-1", {}, false}); }},
      {"attachment", [](PairingSession& s) { s.usb.attachments.push_back(UsbAttachment{"1-1", {}, "10.78.5.2", false}); }},
      {"firewall rule", [](PairingSession& s) { s.usb.firewall_rule = "KivoUSB-x-3240"; }},
  };
  for (const auto& [what, change] : leftovers) {
    change(*install(*state_, "usb", "closed"));
    EXPECT_FALSE(pairing_is_clean(*state_)) << what;
  }
  // What does not count: a recorded tunnel configuration, a cleanup message.
  const auto session = install(*state_, "usb", "closed");
  session->vpn.config_path = "/tmp/KivoT1.conf";
  session->usb.cleanup_message = "A sessão terminou. Restaure o USB local antes de remover a VPN.";
  EXPECT_TRUE(pairing_is_clean(*state_));
}

// Starts the host with both windows and a viewer bound to sess_1234abcd. The destructor exits the
// app and waits, so no window outlives the test.
class EndSessionCommand : public SessionEndTest {
 protected:
  EndSessionCommand() {
    EXPECT_TRUE(host_.start(both_windows(), {}));
    viewer_.session_id = "sess_1234abcd";
    viewer_.ready = true;
  }
  ~EndSessionCommand() override {
    host_.app().exit(0);
    host_.wait();
  }

  Result<nlohmann::ordered_json> end_session_now() {
    // Drives the page's end command with the remote-desktop double's hooks, the viewer state and
    // the host app.
    return end_session(*state_, remote_.hooks(), viewer_, host_.app());
  }

  // The viewer is open while its window state is not marked destroyed.
  bool viewer_open() { return !host_.window_state("remote-viewer")->destroyed; }

  test_support::FakeHost host_;
  RemoteDesktopDouble remote_;
  remote::ViewerWindowState viewer_;
};

// When the remote-desktop stop never settles, the command waits at least 30 seconds and reports
// cleanup pending. It still ends the pairing session and sends one DELETE, but leaves the viewer
// open and bound.
TEST_F(EndSessionCommand, AStopThatTimesOutStillEndsTheSessionAndKeepsTheViewer) {
  install(*state_, "remote", "approved");
  remote_.set_settles(false);
  const auto start = clock().now();
  const auto result = end_session_now();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().sentence(),
            "O controle foi interrompido; aguarde a limpeza do acesso remoto.");
  EXPECT_GE(clock().now() - start, std::chrono::seconds(30));
  EXPECT_EQ(remote_.stops().size(), 1U);
  // The pairing session was ended all the same; the viewer stays with its session.
  EXPECT_EQ(installed(*state_), nullptr);
  EXPECT_EQ(requests("DELETE", "/v1/session").size(), 1U);
  EXPECT_TRUE(viewer_open());
  EXPECT_EQ(viewer_.session_id, "sess_1234abcd");
  const auto journal = records("connection.end");
  ASSERT_EQ(journal.size(), 1U);
  EXPECT_EQ(journal[0]["outcome"], "error");
  EXPECT_EQ(journal[0]["reasonCode"], "cleanup_pending");
}

// A settled stop closes the viewer and clears its session and ready flag, even when the service
// refuses the end. The retry returns null and journals "ok" with no reason.
TEST_F(EndSessionCommand, AStoppedRemoteDesktopLetsTheViewerGoWhateverTheEndGave) {
  install(*state_, "remote", "approved");
  service_.script("DELETE", "/v1/session", ScriptedReply::json(503, "{}"));
  const auto refused = end_session_now();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().sentence(),
            std::string(unconfirmed) + "O servidor está temporariamente indisponível.");
  EXPECT_FALSE(viewer_open());
  EXPECT_FALSE(viewer_.session_id.has_value());
  EXPECT_FALSE(viewer_.ready.load());

  const auto ended = end_session_now();
  ASSERT_TRUE(ended.has_value()) << ended.error().sentence();
  EXPECT_TRUE(ended->is_null());
  EXPECT_EQ(installed(*state_), nullptr);
  const auto journal = records("connection.end");
  ASSERT_EQ(journal.size(), 2U);
  EXPECT_EQ(journal[0]["reasonCode"], "cleanup_pending");
  EXPECT_EQ(journal[1]["outcome"], "ok");
  EXPECT_EQ(journal[1]["reasonCode"], nullptr);
}

}  // namespace
}  // namespace kivo::pairing::test
