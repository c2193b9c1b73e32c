// The pairing state as start-up builds it, its session lock, and its client talking to the
// service double through the whole life of a session.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/base64.h"
#include "base/random.h"
#include "kivo/build_config.h"
#include "pairing/pairing_state.h"
#include "pairing/remote_credential.h"
#include "pairing/service_protocol.h"
#include "support/service_double.h"
#include "vpn/vpn_config.h"

namespace kivo::pairing {
namespace {

using std::chrono::milliseconds;

// Every edition string builds a state, including an unknown one. The role is stored as given, and
// the client always uses pinned trust with the embedded certificate and the production timeouts.
TEST(PairingState, StartUpBuildsThePinnedPairingClientAndEmptyFields) {
  for (const std::string_view edition : {"technician", "client", "anything"}) {
    const auto state = new_pairing_state(edition);
    ASSERT_TRUE(state.has_value()) << state.error().sentence();
    const PairingState& s = **state;
    EXPECT_EQ(s.role, edition);
    ASSERT_NE(s.client, nullptr);
    const auto& settings = s.client->settings();
    EXPECT_EQ(settings.trust, core::TrustMode::pinned);
    EXPECT_EQ(settings.trust_anchor_pem, core::embedded_service_certificate());
    EXPECT_EQ(settings.user_agent, "KivoUSB/0.2.22");
    EXPECT_EQ(settings.connect_timeout, milliseconds(8000));
    EXPECT_EQ(settings.total_timeout, milliseconds(15000));
    EXPECT_EQ(s.service_url, build::session_service_url);
    // url appends the path directly to the service URL.
    EXPECT_EQ(s.url("/v1/session"), std::string(build::session_service_url) + "/v1/session");

    // try_lock succeeds because start-up leaves no guard held, and the session slot starts null.
    auto session = s.session.try_lock();
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(**session, nullptr);
    // Each with call runs the lambda under that field's own guard and returns the lambda's result.
    EXPECT_EQ(s.remote_authorization.with([](const auto& v) { return v; }), nullptr);
    EXPECT_FALSE(s.saved_id.with([](const auto& v) { return v.has_value(); }));
    EXPECT_TRUE(s.revoked_saved_ids.with([](const auto& v) { return v.empty(); }));
    EXPECT_EQ(s.pending_saved_opening.with([](const auto& v) { return v; }), nullptr);
    EXPECT_FALSE(s.saved_grant_revoked.load());
  }
}

TEST(PairingState, UnusableCertificateIsFatalWithItsSentence) {
  core::ClientSettings settings = core::pinned_client_settings(core::PinnedClientKind::pairing);
  // There are three unusable anchors: an empty one, a PEM whose body is no certificate, and the
  // embedded certificate twice. All three give the same fatal sentence, so a doubled anchor is
  // refused, not trimmed.
  const std::string unusable[] = {
      std::string(), "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n",
      std::string(core::embedded_service_certificate()) +
          std::string(core::embedded_service_certificate())};
  for (const auto& pem : unusable) {
    settings.trust_anchor_pem = pem;
    const auto state = new_pairing_state("technician", settings, "https://127.0.0.1:1");
    ASSERT_FALSE(state.has_value());
    EXPECT_EQ(state.error().sentence(), "O certificado embarcado é inválido.");
  }
}

TEST(PairingState, UnusableClientSettingsGiveThePreparationSentence) {
  core::ClientSettings settings = core::pinned_client_settings(core::PinnedClientKind::pairing);
  // A CR LF in the user agent would smuggle in an extra header. These settings fail with the
  // preparation sentence, not the certificate one.
  settings.user_agent = "KivoUSB/0.2.22\r\nX-Injected: 1";
  const auto state = new_pairing_state("client", settings, "https://127.0.0.1:1");
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error().sentence(), "Não foi possível preparar a conexão segura.");
}

// The guard can move across threads. Here it is moved into a worker, released there, and the lock
// then opens to the main thread with the worker's write visible (7 + 1 = 8).
TEST(SessionLock, GuardMovesToAnotherThreadAndIsReleasedThere) {
  SessionLock<int> lock;
  auto guard = lock.lock();
  *guard = 7;
  // try_lock fails while the guard is alive, even on the thread that holds it.
  EXPECT_FALSE(lock.try_lock().has_value());
  auto worker = std::async(std::launch::async, [held = std::move(guard)]() mutable {
    *held += 1;
    held.release();
    EXPECT_FALSE(held.holds());
  });
  worker.get();
  // The one-second wait covers the worker's release. Once again holds the lock, a 5 ms attempt has
  // to time out.
  auto again = lock.try_lock_for(milliseconds(1000));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(**again, 8);
  EXPECT_FALSE(lock.try_lock_for(milliseconds(5)).has_value());
}

// Four threads each do 500 increments, with a yield between the read and the write to invite
// interleaving. Only mutual exclusion gives exactly 4 × 500 = 2000.
TEST(SessionLock, OneHolderAtATime) {
  SessionLock<int> lock;
  std::vector<std::future<void>> workers;
  for (int t = 0; t < 4; ++t) {
    workers.push_back(std::async(std::launch::async, [&lock] {
      for (int i = 0; i < 500; ++i) {
        auto guard = lock.lock();
        const int seen = *guard;
        std::this_thread::yield();
        *guard = seen + 1;
      }
    }));
  }
  for (auto& w : workers) w.get();
  EXPECT_EQ(*lock.lock(), 2000);
}

// A session from create to end, as the two editions' requests will make it.
class ServiceConversation : public ::testing::Test {
 protected:
  std::shared_ptr<PairingState> state(std::string_view edition) {
    // The production limits: they hold on a loaded machine.
    const core::ClientSettings settings =
        core::pinned_client_settings(core::PinnedClientKind::pairing);
    auto built = new_pairing_state(edition, settings, service_.url());
    EXPECT_TRUE(built.has_value());
    return *built;
  }

  // The request goes through the pinned client and must get a transport-level response. decode
  // then reads it, and a service refusal comes back as an error carrying its sentence.
  template <class Decode>
  auto call(const PairingState& state, core::HttpRequest request, Decode decode) {
    auto response = exchange_with_service(*state.client, request);
    EXPECT_TRUE(response.has_value()) << response.error().sentence();
    return read_service_reply(*response, decode);
  }

  // A fresh random 32-byte key in base64, one per create or join.
  static std::string public_key() { return base::base64_encode(base::random_bytes(32)); }

  test::ServiceDouble service_;
};

TEST_F(ServiceConversation, CreateJoinApproveStatusAndEnd) {
  const auto technician = state("technician");
  const auto client = state("client");

  // The double reports itself healthy but not ready for USB transport.
  const auto health = call(*technician, core::HttpRequest(core::HttpMethod::get, technician->url("/health")), read_health);
  ASSERT_TRUE(health.has_value());
  EXPECT_TRUE(health->ok);
  EXPECT_FALSE(health->usb_transport_ready);

  core::HttpRequest create(core::HttpMethod::post, technician->url("/v1/networks"));
  create.json_body({{"label", "Bancada"}, {"mode", "remote"}, {"publicKey", public_key()}});
  // The create carries a bearer ticket. The join below carries none, which the request log
  // confirms.
  create.bearer("v1.ticket");
  const auto created = call(*technician, std::move(create), read_authenticated);
  ASSERT_TRUE(created.has_value()) << created.error().sentence();
  EXPECT_GE(created->token.size(), 16U);
  EXPECT_EQ(created->session.status, "waiting");
  ASSERT_TRUE(created->session.code.has_value());
  // The code is checked for form before being sent back on the join.
  const auto code = check_join_code(*created->session.code);
  ASSERT_TRUE(code.has_value());

  core::HttpRequest join(core::HttpMethod::post, client->url("/v1/networks/join"));
  join.json_body({{"code", *code}, {"label", "Cliente"}, {"publicKey", public_key()}});
  const auto joined = call(*client, std::move(join), read_authenticated);
  ASSERT_TRUE(joined.has_value()) << joined.error().sentence();
  EXPECT_EQ(joined->session.mode, "remote");
  EXPECT_EQ(joined->session.status, "pending");
  // The client joins the very session created, and sees the technician's label as its peer.
  EXPECT_EQ(joined->session.session_id, created->session.session_id);
  EXPECT_EQ(joined->session.peer_label, "Bancada");

  core::HttpRequest decide(core::HttpMethod::post, technician->url("/v1/session/decision"));
  decide.json_body({{"approve", true}});
  // Only the technician's token may decide; the refusal cases show that a decision by the client
  // fails.
  decide.bearer(created->token);
  const auto approved = call(*technician, std::move(decide), read_remote_status);
  ASSERT_TRUE(approved.has_value());
  EXPECT_EQ(approved->status, "approved");
  ASSERT_TRUE(approved->vpn.has_value());
  EXPECT_TRUE(vpn::validate_vpn_config(*approved->vpn).has_value());
  ASSERT_TRUE(approved->remote_secret.has_value());

  core::HttpRequest status(core::HttpMethod::get, client->url("/v1/session"));
  status.bearer(joined->token);
  const auto seen = call(*client, std::move(status), read_remote_status);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->status, "approved");
  ASSERT_TRUE(seen->vpn.has_value());
  // The client's peer address plus "/32" equals the technician's address, which ties the two
  // tunnel ends together.
  EXPECT_EQ(seen->vpn->peer_address + "/32", approved->vpn->address);
  ASSERT_TRUE(seen->remote_secret.has_value());
  const auto credential = decode_remote_credential(std::string(seen->remote_secret->view()));
  ASSERT_TRUE(credential.has_value());
  EXPECT_EQ(credential->size(), 32U);

  core::HttpRequest end(core::HttpMethod::del, technician->url("/v1/session"));
  end.bearer(created->token);
  const auto deleted = call(*technician, std::move(end), read_deleted);
  ASSERT_TRUE(deleted.has_value());
  EXPECT_TRUE(deleted->ok);

  // The six requests are health, create, join, decision, status and delete, so index 1 is the
  // create and index 2 the join.
  const auto log = service_.requests();
  ASSERT_EQ(log.size(), 6U);
  EXPECT_FALSE(log[2].has_header("Authorization"));  // the join carries no credential
  EXPECT_EQ(log[1].header("Authorization"), "Bearer v1.ticket");
  for (const auto& request : log) EXPECT_EQ(request.header("User-Agent"), "KivoUSB/0.2.22");
}

TEST_F(ServiceConversation, RefusalsOfTheService) {
  const auto technician = state("technician");
  const auto client = state("client");
  // The bearer is set only for a non-empty token. Every reply is read with read_authenticated,
  // even for a decision, because only the error sentence is checked.
  const auto send = [&](const PairingState& s, core::HttpMethod method, std::string_view path,
                        std::optional<nlohmann::json> body, std::string_view token) {
    core::HttpRequest request(method, s.url(path));
    if (body) request.json_body(*body);
    if (!token.empty()) request.bearer(token);
    return call(s, std::move(request), read_authenticated);
  };
  const auto created = send(*technician, core::HttpMethod::post, "/v1/networks",
                            nlohmann::json{{"label", "T"}, {"mode", "usb"}, {"publicKey", public_key()}}, "v1.t");
  ASSERT_TRUE(created.has_value());
  const nlohmann::json join_body{{"code", *created->session.code}, {"label", "C"}, {"publicKey", public_key()}};
  const auto joined = send(*client, core::HttpMethod::post, "/v1/networks/join", join_body, "");
  ASSERT_TRUE(joined.has_value());
  const std::string client_token(joined->token.view());
  const std::string technician_token(created->token.view());

  // The sends run while the array is built, in this order, after the successful create and join. A
  // create without a ticket gets the expired-session sentence, and a mode other than usb or remote
  // gets the code sentence.
  const std::pair<Result<Authenticated>, std::string_view> cases[] = {
      // A create without a ticket, a second join, a decision by the client.
      {send(*technician, core::HttpMethod::post, "/v1/networks",
            nlohmann::json{{"label", "T"}, {"mode", "usb"}, {"publicKey", public_key()}}, ""),
       "A sessão expirou. Gere um novo código no técnico."},
      {send(*client, core::HttpMethod::post, "/v1/networks/join", join_body, ""),
       "Esta sessão já está em uso ou não permite essa ação."},
      {send(*client, core::HttpMethod::post, "/v1/session/decision", nlohmann::json{{"approve", true}}, client_token),
       "Esta sessão já está em uso ou não permite essa ação."},
      {send(*technician, core::HttpMethod::post, "/v1/networks",
            nlohmann::json{{"label", "T"}, {"mode", "desktop"}, {"publicKey", public_key()}}, "v1.t"),
       "Confira o código informado e tente novamente."},
  };
  for (const auto& [result, sentence] : cases) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().sentence(), sentence);
  }

  // Once ended, both sides read the session as closed.
  core::HttpRequest end(core::HttpMethod::del, client->url("/v1/session"));
  // The client ends the session. The technician's status read afterward shows it closed and not
  // network-ready.
  end.bearer(client_token);
  ASSERT_TRUE(call(*client, std::move(end), read_deleted).has_value());
  core::HttpRequest status(core::HttpMethod::get, technician->url("/v1/session"));
  status.bearer(technician_token);
  const auto closed = call(*technician, std::move(status), read_remote_status);
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(closed->status, "closed");
  EXPECT_FALSE(closed->network_ready);
}

TEST(ServiceDoubleClock, ExpiredSessionIsGone) {
  // The time is held in a shared atomic, so the test can move the double's clock after the double
  // is built.
  auto now = std::make_shared<std::atomic<std::int64_t>>(1'700'000'000);
  devservice::ServiceOptions options;
  options.unix_now = [now] { return now->load(); };
  options.session_lifetime_seconds = 600;
  test::ServiceDouble service(test::ServiceDouble::Certificate::development, options);
  core::ClientSettings settings = core::pinned_client_settings(core::PinnedClientKind::pairing);
  const auto state = *new_pairing_state("technician", settings, service.url());

  core::HttpRequest create(core::HttpMethod::post, state->url("/v1/networks"));
  create.json_body({{"label", "T"}, {"mode", "usb"}, {"publicKey", base::base64_encode(base::random_bytes(32))}});
  create.bearer("v1.t");
  const auto created = read_service_reply(*exchange_with_service(*state->client, create), read_authenticated);
  ASSERT_TRUE(created.has_value());
  // Expiry is creation time plus the 600-second lifetime: 1,700,000,000 + 600.
  EXPECT_EQ(created->session.expires_at, 1'700'000'600U);

  // At exactly the expiry second the double already answers 410, so expiry is inclusive. The
  // status is read from the raw exchange, not from a decoded reply.
  now->store(1'700'000'600);
  core::HttpRequest status(core::HttpMethod::get, state->url("/v1/session"));
  status.bearer(created->token);
  const auto reply = exchange_with_service(*state->client, status);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 410);
}

TEST_F(ServiceConversation, UnknownCodeAndUnknownTokenGiveTheirSentences) {
  const auto client = state("client");
  core::HttpRequest join(core::HttpMethod::post, client->url("/v1/networks/join"));
  // A code that matches no session gets its own sentence. A token that matches no session reads as
  // an expired session.
  join.json_body({{"code", "00000"}, {"label", "Cliente"}, {"publicKey", public_key()}});
  EXPECT_EQ(call(*client, std::move(join), read_authenticated).error().sentence(),
            "Código não encontrado. Confira o código mostrado no técnico.");

  core::HttpRequest status(core::HttpMethod::get, client->url("/v1/session"));
  status.bearer("not-a-session-token");
  EXPECT_EQ(call(*client, std::move(status), read_remote_status).error().sentence(),
            "A sessão expirou. Gere um novo código no técnico.");
}

}  // namespace
}  // namespace kivo::pairing
