// The tunnel and service commands: activate_vpn over a session, server_status against the TLS
// service double, open_vpn_download through the browser.
#include <memory>

#include "commands/vpn_commands.h"
#include "core/https_client.h"
#include "pairing/pairing_session.h"
#include "pairing/pairing_state.h"
#include "platform/browser.h"
#include "support/journal_records.h"
#include "support/patient_limits.h"
#include "support/service_double.h"
#include "tunnel_fixture.h"

namespace kivo::pairing {
namespace {

using namespace std::chrono_literals;
using test_support::FakeProgram;
using vpn::test::TunnelTest;

// Same collapse to "success" or the error sentence, here for a JSON reply.
std::string sentence_of(const Result<nlohmann::ordered_json>& result) {
  return result ? std::string("success") : result.error().sentence();
}

class ActivateVpn : public TunnelTest {
 protected:
  // Builds a client-edition pairing state with pinned pairing settings. The dereference relies on
  // the state being created.
  ActivateVpn() {
    core::ClientSettings settings = core::pinned_client_settings(core::PinnedClientKind::pairing);
    state_ = *new_pairing_state("client", settings, "https://127.0.0.1:1");
  }

  // Installs an approved usb session of the client, with tunnel parameters unless told.
  PairingSession& install_session(bool with_vpn = true) {
    // The session is shared: the pairing state holds it in its locked slot, and the returned
    // reference stays valid as long as that slot keeps it.
    auto session = std::make_shared<PairingSession>();
    session->vpn = vpn::new_vpn_state();
    if (with_vpn) {
      EXPECT_TRUE(vpn::store_vpn_config(session->vpn, vpn::test::valid_config()));
    }
    session->status.status = "approved";
    session->status.session_id = std::string(vpn::test::session_id);
    // The session expires 600 s after the fake clock's Unix now, so it stays valid unless a test
    // moves expires_at.
    session->status.expires_at = static_cast<std::uint64_t>(clock_.unix_now()) + 600;
    refresh_session_view(*session);
    *state_->session.lock() = session;
    return *session;
  }

  std::vector<nlohmann::json> activation_records() const { return records("connection.activate"); }

  std::shared_ptr<PairingState> state_;
};

// The reply is built from the session view after a query: a 3 s old handshake reads connected. One
// ok record with no reason code is journaled, and the session slot can be locked again afterwards.
TEST_F(ActivateVpn, ApprovedSessionAnswersItsViewWithTheConnectedTunnel) {
  answer_handshake_at(clock_.unix_now() - 3);
  PairingSession& session = install_session();
  const auto reply = activate_vpn(*state_);
  ASSERT_TRUE(reply) << reply.error().sentence();
  EXPECT_EQ((*reply)["vpnStatus"], "connected");
  EXPECT_EQ((*reply)["virtualIp"], "10.78.5.1");
  EXPECT_EQ((*reply)["peerIp"], "10.78.5.2");
  EXPECT_EQ((*reply)["sessionId"], std::string(vpn::test::session_id));
  EXPECT_EQ(session.vpn.tunnel_name, std::string(vpn::test::client_tunnel));
  EXPECT_EQ(session.status.vpn_status, "connected");
  ASSERT_EQ(activation_records().size(), 1U);
  EXPECT_EQ(activation_records()[0]["outcome"], "ok");
  EXPECT_EQ(activation_records()[0]["reasonCode"], nullptr);
  EXPECT_TRUE(state_->session.try_lock().has_value());  // given back

  // Again on the working tunnel: no new installation, the status from a fresh query.
  answer_handshake_at(clock_.unix_now() - 500);
  const auto again = activate_vpn(*state_);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["vpnStatus"], "connecting");
  EXPECT_EQ(calls(FakeProgram::wireguard).size(), 1U);
  EXPECT_EQ(calls(FakeProgram::wg).size(), 2U);
}

// When the install fails, the error is returned, but the session view still takes the new status
// needs_admin. The record carries activation_failed, and the session lock is released.
TEST_F(ActivateVpn, FailedActivationStillShowsTheNewTunnelStatus) {
  windows_.set_reply(FakeProgram::wireguard, {.exit_code = 1});
  PairingSession& session = install_session();
  EXPECT_EQ(sentence_of(activate_vpn(*state_)),
            "O serviço VPN não confirmou a operação. Confira se o WireGuard está instalado "
            "corretamente.");
  EXPECT_EQ(session.status.vpn_status, "needs_admin");
  EXPECT_EQ(activation_records().back()["reasonCode"], "activation_failed");
  EXPECT_TRUE(state_->session.try_lock().has_value());
}

// Each refusal writes one record, five in all, and none reaches wireguard.exe. An expiry equal to
// now is refused and now + 1 is accepted, so expiry must lie strictly after now.
TEST_F(ActivateVpn, Refusals) {
  EXPECT_EQ(sentence_of(activate_vpn(*state_)),
            "Crie ou entre em uma sessão antes de ativar a VPN.");
  EXPECT_EQ(activation_records().back()["outcome"], "error");
  EXPECT_EQ(activation_records().back()["reasonCode"], "activation_failed");

  PairingSession& session = install_session();
  session.status.status = "pending";
  EXPECT_EQ(sentence_of(activate_vpn(*state_)), "A VPN exige uma sessão aprovada e válida.");
  session.status.status = "approved";
  session.status.expires_at = static_cast<std::uint64_t>(clock_.unix_now());
  EXPECT_EQ(sentence_of(activate_vpn(*state_)), "A VPN exige uma sessão aprovada e válida.");
  session.status.expires_at += 1;

  state_->saved_grant_revoked.store(true);
  EXPECT_EQ(sentence_of(activate_vpn(*state_)), "Esta autorização foi revogada neste Windows.");
  state_->saved_grant_revoked.store(false);

  session.status.session_id.reset();
  EXPECT_EQ(sentence_of(activate_vpn(*state_)), "Identificador de sessão indisponível.");
  EXPECT_TRUE(calls(FakeProgram::wireguard).empty());
  EXPECT_EQ(activation_records().size(), 5U);
}

// An approved session with no stored config asks the user to wait instead of reporting a failed
// activation.
TEST_F(ActivateVpn, ApprovedSessionWithoutTunnelParametersWaits) {
  install_session(false);
  EXPECT_EQ(sentence_of(activate_vpn(*state_)),
            "Aguarde a aprovação do técnico para ativar a VPN.");
}

// Without a processes facility the step ends abnormally. The command reports an interruption and
// still gives back the session lock.
TEST_F(ActivateVpn, AnAbnormalEndOfTheStepIsAnInterruption) {
  install_session();
  platform::Platform broken = platform::current();
  broken.processes = nullptr;  // the runner treats a missing facility as a programming error
  platform::install(broken);
  EXPECT_EQ(sentence_of(activate_vpn(*state_)), "A configuração VPN foi interrompida.");
  EXPECT_TRUE(state_->session.try_lock().has_value());
}

// server_status over real TLS against the session service double.
class ServerStatus : public ::testing::Test {
 protected:
  // Technician edition with patient limits, aimed at the given URL.
  std::shared_ptr<PairingState> state(std::string url) {
    const auto settings = test_support::with_patient_limits(
        core::pinned_client_settings(core::PinnedClientKind::pairing));
    return *new_pairing_state("technician", settings, std::move(url));
  }

  // ordered_json keeps insertion order, and comparing ordered objects depends on it, so online
  // must come before message.
  static nlohmann::ordered_json status(bool online, std::string message) {
    nlohmann::ordered_json out;
    out["online"] = online;
    out["message"] = std::move(message);
    return out;
  }

  test_support::TempPlatform platform_;
  test::ServiceDouble service_;
};

// The double's default answer is compatible. The request is an unauthenticated GET of /health.
TEST_F(ServerStatus, CompatibleOnlyWithOkAndNoUsbTransport) {
  const auto pairing = state(service_.url());
  EXPECT_EQ(server_status(*pairing), status(true, "Servidor seguro disponível."));
  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/health");
  EXPECT_FALSE(requests[0].has_header("Authorization"));

  struct Case {
    test::ScriptedReply reply;
    nlohmann::ordered_json expected;
  };
  const std::string incompatible_reply = "O servidor enviou uma resposta incompatível.";
  // A reply is compatible only with ok true and usbTransportReady false, and unknown extra keys
  // are tolerated. A missing field or a duplicated key is an incompatible reply, and a 503 means
  // temporarily unavailable.
  const Case cases[] = {
      {test::ScriptedReply::json(200, R"({"ok":true,"usbTransportReady":true})"),
       status(false, "Versão do servidor incompatível.")},
      {test::ScriptedReply::json(200, R"({"ok":false,"usbTransportReady":false})"),
       status(false, "Versão do servidor incompatível.")},
      {test::ScriptedReply::json(200, R"({"ok":true,"usbTransportReady":false,"extra":1})"),
       status(true, "Servidor seguro disponível.")},
      {test::ScriptedReply::json(200, R"({"ok":true})"), status(false, incompatible_reply)},
      {test::ScriptedReply::json(200, R"({"ok":true,"ok":true,"usbTransportReady":false})"),
       status(false, incompatible_reply)},
      {test::ScriptedReply::json(503, "{}"),
       status(false, "O servidor está temporariamente indisponível.")},
  };
  // Each case scripts /health again before the call, and the body is printed on a mismatch.
  for (const Case& c : cases) {
    service_.script("GET", "/health", c.reply);
    EXPECT_EQ(server_status(*pairing), c.expected) << c.reply.body;
  }
}

// A closed port makes the connection fail. server_status still returns a value, with online false
// and the transport's sentence.
TEST_F(ServerStatus, UnreachableServiceIsOfflineWithTheTransportSentence) {
  const auto pairing = state("https://127.0.0.1:" + std::to_string(test::closed_port()));
  EXPECT_EQ(server_status(*pairing),
            status(false, "Não foi possível abrir uma conexão segura. Verifique a internet e o "
                          "certificado."));
}

// Both calls return a value; only the journal tells them apart, with ok for the compatible reply
// and error for the 503.
TEST_F(ServerStatus, JournalsOkOnlyForACompatibleService) {
  const auto pairing = state(service_.url());
  ASSERT_TRUE(server_status(*pairing));
  service_.script("GET", "/health", test::ScriptedReply::json(503, "{}"));
  ASSERT_TRUE(server_status(*pairing));
  std::vector<std::string> outcomes;
  for (const auto& record : test_support::journal_records(platform_)) {
    if (record["stage"] == "server.health") outcomes.push_back(record["outcome"]);
  }
  EXPECT_EQ(outcomes, (std::vector<std::string>{"ok", "error"}));
}

// Records every URL it is asked to open and answers with opens, so a test can make opening fail.
class RecordingBrowser final : public platform::Browser {
 public:
  bool opens = true;
  std::vector<std::string> opened;
  bool open_url(std::string_view url) override {
    opened.emplace_back(url);
    return opens;
  }
};

// Covers three outcomes: the browser opens the page, the browser refuses, and there is no browser
// facility at all. The last two give the same sentence. With no fixture here, the previous
// platform is reinstalled by hand at the end.
TEST(OpenVpnDownload, OpensTheOfficialPageOrAnswersItsSentence) {
  const platform::Platform previous = platform::current();
  RecordingBrowser browser;
  platform::Platform installed = previous;
  installed.browser = &browser;
  platform::install(installed);
  EXPECT_TRUE(open_vpn_download());
  EXPECT_EQ(browser.opened, (std::vector<std::string>{"https://www.wireguard.com/install/"}));
  browser.opens = false;
  EXPECT_EQ(open_vpn_download().error().sentence(),
            "Não foi possível abrir o instalador oficial no navegador.");
  installed.browser = nullptr;
  platform::install(installed);
  EXPECT_EQ(open_vpn_download().error().sentence(),
            "Não foi possível abrir o instalador oficial no navegador.");
  platform::install(previous);
}

}  // namespace
}  // namespace kivo::pairing
