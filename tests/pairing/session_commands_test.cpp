// Creating and joining sessions against the service double over real TLS: the requests as sent,
// the sessions as installed, the refusals, the journal records and the machine label.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/base64.h"
#include "commands/session_commands.h"
#include "pairing/pairing_session.h"
#include "pairing/pairing_state.h"
#include "pairing/remote_readiness.h"
#include "pairing/session_merge.h"
#include "support/journal_records.h"
#include "support/service_double.h"
#include "support/temp_platform.h"
#include "vpn/tunnel_config.h"
#include "vpn/vpn_keys.h"

namespace kivo::pairing {
namespace {

using std::chrono::milliseconds;

// Expected refusal when a command runs on the wrong edition's state: create on the client state,
// or join on the technician state.
constexpr const char* edition_sentence = "Esta ação não está disponível nesta edição do aplicativo.";
// Expected refusal when the installed session is still live, as with "waiting" or "approved" and
// an expiry 600 seconds ahead.
constexpr const char* alive_sentence = "Encerre a sessão atual antes de criar outra conexão.";
// Expected refusal when a finished session still holds a local change. Any one of a tunnel
// service, configuration path, USB share, USB attachment or firewall rule is enough.
constexpr const char* leftovers_sentence =
    "Encerre a sessão anterior para remover o túnel VPN antes de continuar.";
// Expected refusal when the service answers a remote create with a session of another mode.
constexpr const char* mode_sentence = "O servidor não oferece o modo de atendimento solicitado.";

// Sets COMPUTERNAME for the test and puts the previous value back.
class ComputerName {
 public:
  // Reads the old value before overwriting it, so the destructor can put it back. If the variable
  // was absent, previous_ stays empty and the destructor unsets it again.
  explicit ComputerName(const char* value) {
    if (const char* old = std::getenv("COMPUTERNAME")) previous_ = old;
    set(value);
  }
  // Runs at fixture teardown. This also undoes any ComputerName::set calls a test made in the
  // middle, because the fixture holds one instance for the whole test.
  ~ComputerName() { set(previous_ ? previous_->c_str() : nullptr); }
  // Static so tests can change the label source mid-test without another guard. A null value
  // removes the variable, which LabelRules uses for its unset case.
  static void set(const char* value) {
    if (value == nullptr) {
      ::unsetenv("COMPUTERNAME");
    } else {
      ::setenv("COMPUTERNAME", value, 1);
    }
  }

 private:
  // Empty means COMPUTERNAME did not exist when the guard was built.
  std::optional<std::string> previous_;
};

// An Authenticated reply body as the service writes it.
std::string authenticated_body(std::string_view token, std::string_view mode,
                               std::string_view status = "waiting") {
  // Only token, mode and status vary. A 32-character token is accepted in these tests, while a
  // 10-character one is refused as an invalid authentication reply. The code and sessionId are
  // fixed, so scripted replies never collide with the double's own sessions.
  nlohmann::ordered_json body{{"token", token},        {"mode", mode},
                              {"code", "24680"},       {"status", status},
                              {"sessionId", "sess_scripted1"}, {"peerLabel", nullptr},
                              {"expiresAt", 4'000'000'000u},   {"usbTransportReady", false},
                              {"vpn", nullptr},        {"networkReady", false}};
  // ordered_json keeps the insertion order, so the body reads in the order the fields are listed.
  return body.dump();
}

// Two states share one service double, one per edition. The account hooks read fixture flags, so
// each test can switch sign-in and ticket outcomes by assigning a field.
class SessionCommands : public ::testing::Test {
 protected:
  // Runs after every member is built, so service_ already has its URL when state() calls
  // service_.url().
  SessionCommands() {
    technician_ = state("technician");
    client_ = state("client");
    // Counts each call and refuses only while signed_in_ is false.
    account_.require_technician_session = [this]() -> Result<void> {
      ++gate_calls_;
      if (signed_in_) return {};
      return error_from_static("Entre com sua conta de técnico.");
    };
    // Hands out ticket_ as a secret, or the rate-limit error once ticket_ is reset. ticket_calls_
    // lets tests prove the gates run before a ticket is requested.
    account_.obtain_pairing_ticket = [this]() -> Result<base::Secret> {
      ++ticket_calls_;
      if (ticket_) return base::Secret::from(*ticket_);
      return error_from_static("Muitas tentativas. Aguarde um minuto.");
    };
  }

  // Uses EXPECT rather than ASSERT because gtest's ASSERT macros need a void function.
  std::shared_ptr<PairingState> state(std::string_view edition) {
    // The production limits: they hold on a loaded machine.
    const core::ClientSettings settings =
        core::pinned_client_settings(core::PinnedClientKind::pairing);
    auto built = new_pairing_state(edition, settings, service_.url());
    EXPECT_TRUE(built.has_value());
    return *built;
  }

  // Reads the session slot under its lock. Null means nothing is installed.
  static std::shared_ptr<PairingSession> installed(const PairingState& state) {
    return *state.session.lock();
  }

  // A session of the given status and expiry installed directly.
  static void install(PairingState& state, std::string status, std::uint64_t expires_at) {
    // Bypasses the commands, so only status, id and expiry are set and every other field keeps its
    // default. The fixed id "sess_previous1" matches the RemoteAuthorization records the state
    // tests plant.
    auto session = std::make_shared<PairingSession>();
    session->status.status = std::move(status);
    session->status.session_id = "sess_previous1";
    session->status.expires_at = expires_at;
    *state.session.lock() = session;
  }

  // Parses the journal written under the temporary platform. Each call reads it again, so counts
  // grow as commands run.
  std::vector<nlohmann::json> records() { return test_support::journal_records(platform_); }

  // Passing nullptr for reason checks that reasonCode is JSON null.
  static void expect_record(const nlohmann::json& record, std::string_view stage,
                            std::string_view outcome, const nlohmann::json& reason) {
    EXPECT_EQ(record["stage"], stage);
    EXPECT_EQ(record["outcome"], outcome);
    EXPECT_EQ(record["reasonCode"], reason);
  }

  // Lets tests set expiries relative to the same clock the commands use: now + 600 stays live, and
  // now - 1 has expired.
  std::uint64_t unix_now() const {
    return static_cast<std::uint64_t>(base::system_clock().unix_seconds());
  }

  // Members are built in this order and destroyed in reverse. The platform and the "Bancada 7"
  // name are therefore in place before the states are built in the constructor body.
  test_support::TempPlatform platform_;
  // This label appears in the create body and as the peerLabel the client sees after joining.
  ComputerName computer_name_{"Bancada 7"};
  test::ServiceDouble service_;
  std::shared_ptr<PairingState> technician_;
  std::shared_ptr<PairingState> client_;
  TechnicianAccount account_;
  // The default version gate always passes. GatesComeFirstAndWriteNothing swaps in a refusing
  // gate.
  VersionGate version_ = [] { return Result<void>{}; };
  bool signed_in_ = true;
  // A well-formed ticket: lowercase "v1." prefix and an ASCII payload within the length limit.
  std::optional<std::string> ticket_ = "v1.ticket-abc";
  // Counters that stay at 0 when a gate refuses before the account hooks are reached.
  int gate_calls_ = 0;
  int ticket_calls_ = 0;
};

// Create must send one POST whose body holds label, mode and publicKey in that order, with the
// ticket as a bearer token. It must install a session whose view equals its own status JSON.
TEST_F(SessionCommands, CreateSendsExactlyLabelModeAndKeyWithTheTicket) {
  const auto view = create_network(*technician_, account_, version_);
  ASSERT_TRUE(view.has_value()) << view.error().sentence();
  const auto session = installed(*technician_);
  ASSERT_NE(session, nullptr);

  // Create sends one request only; no other call reaches the service.
  const auto log = service_.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].path, "/v1/networks");
  EXPECT_EQ(log[0].body, R"({"label":"Bancada 7","mode":"usb","publicKey":")" +
                             session->vpn.public_key + R"("})");
  EXPECT_EQ(log[0].header("Authorization"), "Bearer v1.ticket-abc");
  EXPECT_EQ(log[0].header("Content-Type"), "application/json");

  // The service stored the same public key the session keeps, and that key is derived from the
  // session's private key.
  const auto stored = service_.service().find_by_token(session->token.view());
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->technician_public_key, session->vpn.public_key);
  EXPECT_EQ(session->vpn.public_key, vpn::public_key_text(session->vpn.private_key));

  const auto& json = *view;
  EXPECT_EQ(json["mode"], "usb");
  EXPECT_EQ(json["code"], stored->code);
  EXPECT_EQ(json["status"], "waiting");
  EXPECT_EQ(json["sessionId"], stored->id);
  EXPECT_EQ(json["peerLabel"], nullptr);
  // A new USB session has no tunnel yet, so its VPN status starts as needs_install.
  EXPECT_EQ(json["vpnStatus"], "needs_install");
  EXPECT_EQ(json, session_status_json(session->status));
  // The local session id has 32 characters.
  EXPECT_EQ(session->local_id.size(), 32u);
}

// Join sends code, label and key without any Authorization header. The client view never carries
// the code.
TEST_F(SessionCommands, JoinSendsExactlyCodeLabelAndKeyWithoutAuthorization) {
  ASSERT_TRUE(create_network(*technician_, account_, version_));
  // The code comes from the technician's installed session, so this join reaches a real waiting
  // network on the double.
  const std::string code = *installed(*technician_)->status.code;
  // The tab is expected to vanish, giving "LojaCentro" in the body below.
  ComputerName::set("Loja\tCentro");
  // Leading spaces and the trailing newline around the code are trimmed before it is sent.
  const auto view = join_network(*client_, "  " + code + "\n", version_);
  ASSERT_TRUE(view.has_value()) << view.error().sentence();
  const auto session = installed(*client_);

  const auto log = service_.requests();
  // Request 0 is the technician's create; request 1 is the join.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].path, "/v1/networks/join");
  EXPECT_EQ(log[1].body, R"({"code":")" + code + R"(","label":"LojaCentro","publicKey":")" +
                             session->vpn.public_key + R"("})");
  EXPECT_FALSE(log[1].has_header("Authorization"));

  // The client side shows no code, status "pending", and the technician's label as peer.
  EXPECT_EQ((*view)["code"], nullptr);
  EXPECT_EQ((*view)["status"], "pending");
  EXPECT_EQ((*view)["peerLabel"], "Bancada 7");
  EXPECT_EQ((*view)["sessionId"], *installed(*technician_)->status.session_id);
}

// Both sides end up with one validated session each: their own key pair, their side of the
// tunnel, configuration text with their own private key, and the same remote credential.
TEST_F(SessionCommands, RemoteSessionFromCreateToApprovedParameters) {
  // The client learns the remote mode from the service's join reply; join takes no mode argument.
  ASSERT_TRUE(create_remote_network(*technician_, account_, version_));
  const auto technician_session = installed(*technician_);
  ASSERT_TRUE(join_network(*client_, *technician_session->status.code, version_));
  const auto client_session = installed(*client_);
  EXPECT_EQ(client_session->status.mode, "remote");

  // The technician approves through a raw request with its session token, standing in for the
  // page's decision call.
  core::HttpRequest decide(core::HttpMethod::post, technician_->url("/v1/session/decision"));
  decide.json_body({{"approve", true}});
  decide.bearer(technician_session->token);
  ASSERT_TRUE(exchange_with_service(*technician_->client, decide));

  // Each side polls with its own token, parses the reply as a remote status and merges it under
  // its own role. After that, each must report "approved" and hold a tunnel config and a remote
  // credential.
  for (const auto& [state, session] : {std::pair{technician_, technician_session},
                                       std::pair{client_, client_session}}) {
    core::HttpRequest status(core::HttpMethod::get, state->url("/v1/session"));
    status.bearer(session->token);
    const auto response = exchange_with_service(*state->client, status);
    ASSERT_TRUE(response.has_value());
    auto reply = read_service_reply(*response, read_remote_status);
    ASSERT_TRUE(reply.has_value()) << reply.error().sentence();
    const auto merged = merge_session_reply(*session, std::move(*reply), state->role);
    ASSERT_TRUE(merged.has_value()) << merged.error().sentence();
    EXPECT_EQ(merged->status, "approved");
    ASSERT_TRUE(session->vpn.config.has_value());
    ASSERT_TRUE(session->remote_credential.has_value());
  }
  // Both sides share one credential, and each side's virtual IP is the other's peer IP.
  EXPECT_TRUE(*technician_session->remote_credential == *client_session->remote_credential);
  EXPECT_EQ(technician_session->status.virtual_ip, client_session->status.peer_ip);
  EXPECT_EQ(technician_session->status.peer_ip, client_session->status.virtual_ip);
  // The two addresses must form a session pair.
  EXPECT_TRUE(vpn::is_session_pair(*vpn::parse_ipv4(*technician_session->status.virtual_ip),
                                   *vpn::parse_ipv4(*client_session->status.virtual_ip)));
  // Each side's configuration text must carry its own base64 private key and its own address as a
  // /32.
  for (const auto& session : {technician_session, client_session}) {
    const base::Secret text = vpn::tunnel_config_text(session->vpn, *session->vpn.config);
    const std::string key_line =
        "PrivateKey = " + base::base64_encode(session->vpn.private_key.span()) + "\n";
    EXPECT_NE(text.view().find(key_line), std::string_view::npos);
    EXPECT_NE(text.view().find("Address = " + *session->status.virtual_ip + "/32\n"),
              std::string_view::npos);
  }
}

// A live session on either edition blocks a new one. A closed session with any single leftover
// also blocks, and none of these refusals sends a request.
TEST_F(SessionCommands, LiveOrLeftoverSessionsBlockANewOne) {
  // "waiting" with an expiry 600 seconds ahead counts as live.
  install(*technician_, "waiting", unix_now() + 600);
  EXPECT_EQ(create_network(*technician_, account_, version_).error().sentence(), alive_sentence);

  install(*client_, "approved", unix_now() + 600);
  EXPECT_EQ(join_network(*client_, "12345", version_).error().sentence(), alive_sentence);

  // Each entry adds one kind of leftover, so every kind is shown to block on its own.
  const std::vector<std::pair<const char*, std::function<void(PairingSession&)>>> leftovers = {
      {"tunnel service", [](PairingSession& s) { s.vpn.service_installed = true; }},
      {"configuration file", [](PairingSession& s) { s.vpn.config_path = "/tmp/KivoT1.conf"; }},
      {"share", [](PairingSession& s) { s.usb.shares.push_back(UsbShare{"USB\\VID_1", "1-1", {}, false}); }},
      {"attachment", [](PairingSession& s) { s.usb.attachments.push_back(UsbAttachment{"1-1", {}, "10.78.5.2", false}); }},
      {"firewall rule", [](PairingSession& s) { s.usb.firewall_rule = "KivoUSB-x-3240"; }},
  };
  for (const auto& [what, change] : leftovers) {
    // A fresh closed session each round, so only this round's change is present.
    install(*technician_, "closed", unix_now() + 600);
    change(*installed(*technician_));
    const auto refused = create_network(*technician_, account_, version_);
    ASSERT_FALSE(refused.has_value()) << what;
    EXPECT_EQ(refused.error().sentence(), leftovers_sentence) << what;
  }
  // Each refusal came before the ticket or any network call.
  EXPECT_EQ(service_.request_count(), 0u);
}

// An expired waiting session, a rejected one and a closed one without leftovers are all replaced
// by a new session object in status "waiting".
TEST_F(SessionCommands, FinishedSessionWithoutChangesIsReplaced) {
  for (const auto& [status, expires_at] : std::vector<std::pair<std::string, std::uint64_t>>{
           {"waiting", unix_now() - 1}, {"rejected", unix_now() + 600}, {"closed", unix_now() + 600}}) {
    install(*technician_, status, expires_at);
    const auto previous = installed(*technician_);
    const auto view = create_network(*technician_, account_, version_);
    ASSERT_TRUE(view.has_value()) << status << ": " << view.error().sentence();
    EXPECT_NE(installed(*technician_), previous);
    EXPECT_EQ((*view)["status"], "waiting");
  }
}

// Installing a new session also clears the saved id and the remote authorization, and resets the
// revoked flag kept beside the session.
TEST_F(SessionCommands, InstallationEmptiesTheFieldsBesideTheSession) {
  // Expiry 0 plus "closed" makes the slot replaceable.
  install(*technician_, "closed", 0);
  technician_->saved_id.with([](auto& id) { id = "saved-1"; });
  technician_->remote_authorization.with([](auto& record) {
    record = std::make_shared<const RemoteAuthorization>(RemoteAuthorization{"sess_previous1", {}});
  });
  technician_->saved_grant_revoked.store(true);
  ASSERT_TRUE(create_network(*technician_, account_, version_));
  EXPECT_FALSE(technician_->saved_id.with([](const auto& id) { return id.has_value(); }));
  EXPECT_EQ(technician_->remote_authorization.with([](const auto& r) { return r; }), nullptr);
  EXPECT_FALSE(technician_->saved_grant_revoked.load());
}

// Failures from the server side must leave the session, saved id, authorization and revoked flag
// exactly as they were. This covers a wrong mode, a 503, an unknown code and a malformed token.
TEST_F(SessionCommands, FailedCreateOrJoinLeavesTheStateAsItWas) {
  const auto prepare = [](PairingState& state) {
    install(state, "closed", 0);
    state.saved_id.with([](auto& id) { id = "saved-1"; });
    state.remote_authorization.with([](auto& record) {
      record = std::make_shared<const RemoteAuthorization>(RemoteAuthorization{"sess_previous1", {}});
    });
    state.saved_grant_revoked.store(true);
  };
  const auto unchanged = [](PairingState& state, const std::shared_ptr<PairingSession>& previous) {
    EXPECT_EQ(installed(state), previous);
    EXPECT_EQ(state.saved_id.with([](const auto& id) { return id; }), "saved-1");
    EXPECT_NE(state.remote_authorization.with([](const auto& r) { return r; }), nullptr);
    EXPECT_TRUE(state.saved_grant_revoked.load());
  };

  prepare(*technician_);
  auto previous = installed(*technician_);
  // A remote create answered with a "usb" session is refused with mode_sentence.
  service_.script("POST", "/v1/networks",
                  test::ScriptedReply::json(200, authenticated_body(std::string(32, 'a'), "usb")));
  EXPECT_EQ(create_remote_network(*technician_, account_, version_).error().sentence(), mode_sentence);
  unchanged(*technician_, previous);

  service_.script("POST", "/v1/networks", test::ScriptedReply::json(503, "{}"));
  EXPECT_EQ(create_network(*technician_, account_, version_).error().sentence(),
            "O servidor está temporariamente indisponível.");
  unchanged(*technician_, previous);

  prepare(*client_);
  previous = installed(*client_);
  // No script here: the double itself does not know "99999".
  EXPECT_EQ(join_network(*client_, "99999", version_).error().sentence(),
            "Código não encontrado. Confira o código mostrado no técnico.");
  unchanged(*client_, previous);

  // A 10-character token makes the reply fail authentication parsing.
  service_.script("POST", "/v1/networks/join",
                  test::ScriptedReply::json(200, authenticated_body(std::string(10, 'a'), "usb", "pending")));
  EXPECT_EQ(join_network(*client_, "12345", version_).error().sentence(),
            "Resposta de autenticação inválida.");
  unchanged(*client_, previous);
}

// A scripted "remote" answer to a plain join becomes the installed session's mode.
TEST_F(SessionCommands, JoinTakesTheModeTheServiceReports) {
  service_.script("POST", "/v1/networks/join",
                  test::ScriptedReply::json(200, authenticated_body(std::string(32, 'a'), "remote", "pending")));
  const auto view = join_network(*client_, "12345", version_);
  ASSERT_TRUE(view.has_value()) << view.error().sentence();
  EXPECT_EQ((*view)["mode"], "remote");
  EXPECT_EQ((*view)["code"], nullptr);  // the client never keeps a code
  EXPECT_EQ(installed(*client_)->status.mode, "remote");
}

// Shapes refused: wrong version, uppercase prefix, empty, no dot, a non-ASCII byte, and "v1." plus
// 4094 bytes (4097 in all). "v1." plus 4093 (4096 in all) is accepted below, which puts the limit
// at 4096 characters.
TEST_F(SessionCommands, TicketShapeIsCheckedBeforeAnyRequest) {
  const std::vector<std::string> refused = {"v2.abc", "V1.abc", "", "v1", "v1." + std::string(4094, 'a'),
                                            "v1.caf\xc3\xa9"};
  for (const auto& ticket : refused) {
    ticket_ = ticket;
    const auto view = create_network(*technician_, account_, version_);
    ASSERT_FALSE(view.has_value()) << ticket;
    EXPECT_EQ(view.error().sentence(), "O atendimento não foi autorizado. Entre novamente e tente outra vez.");
  }
  // Shape checks reject before anything is sent.
  EXPECT_EQ(service_.request_count(), 0u);
  ticket_ = "v1." + std::string(4093, 'a');
  EXPECT_TRUE(create_network(*technician_, account_, version_).has_value());
}

// Plain create writes one journal record per attempt. A ticket failure has a null reason, a
// service refusal uses "create_failed", and an edition refusal also uses "create_failed".
TEST_F(SessionCommands, JournalRecordsOfCreate) {
  ASSERT_TRUE(create_network(*technician_, account_, version_));
  ASSERT_EQ(records().size(), 1u);
  expect_record(records()[0], "connection.create", "ok", nullptr);

  // A ticket failure: error without a reason, and nothing sent.
  install(*technician_, "closed", 0);
  // The first create left a live session, so a closed one is installed first; otherwise
  // alive_sentence would answer instead of the ticket hook.
  ticket_.reset();
  EXPECT_EQ(create_network(*technician_, account_, version_).error().sentence(),
            "Muitas tentativas. Aguarde um minuto.");
  ASSERT_EQ(records().size(), 2u);
  expect_record(records()[1], "connection.create", "error", nullptr);
  // Still only the first create's request: the ticket failure sent nothing.
  EXPECT_EQ(service_.request_count(), 1u);

  ticket_ = "v1.ticket-abc";
  // The ticket now passes, so the 429 comes from the service and is journaled with
  // "create_failed".
  service_.script("POST", "/v1/networks", test::ScriptedReply::json(429, "{}"));
  EXPECT_EQ(create_network(*technician_, account_, version_).error().sentence(),
            "Muitas tentativas. Aguarde um momento antes de tentar novamente.");
  ASSERT_EQ(records().size(), 3u);
  expect_record(records()[2], "connection.create", "error", "create_failed");

  // The client edition passing the sign-in gate still meets the edition check.
  EXPECT_EQ(create_network(*client_, account_, version_).error().sentence(), edition_sentence);
  // signed_in_ is true, so the edition check is what refuses the client state.
  ASSERT_EQ(records().size(), 4u);
  expect_record(records()[3], "connection.create", "error", "create_failed");

  // The remote create writes nothing, whatever happens.
  EXPECT_TRUE(create_remote_network(*technician_, account_, version_).has_value());
  // The successful remote create left a live session; reinstalling a closed one lets the ticket
  // failure be what stops the next attempt.
  install(*technician_, "closed", 0);
  ticket_.reset();
  EXPECT_FALSE(create_remote_network(*technician_, account_, version_).has_value());
  EXPECT_EQ(records().size(), 4u);
}

// The sign-in and version gates refuse before the ticket hook, the journal and any request. The
// client-state create gets the sign-in sentence, not the edition one, so sign-in is checked first.
TEST_F(SessionCommands, GatesComeFirstAndWriteNothing) {
  signed_in_ = false;
  EXPECT_EQ(create_network(*client_, account_, version_).error().sentence(),
            "Entre com sua conta de técnico.");
  EXPECT_EQ(create_remote_network(*technician_, account_, version_).error().sentence(),
            "Entre com sua conta de técnico.");
  EXPECT_EQ(ticket_calls_, 0);

  signed_in_ = true;
  // A refusing version gate. join_network has no account gate, so this gate's sentence is what
  // join returns.
  const VersionGate newer = [] {
    return Result<void>(error_from_static("Há uma versão mais nova do Vimbo (0.3.0). Atualize para continuar."));
  };
  EXPECT_FALSE(create_network(*technician_, account_, newer).has_value());
  EXPECT_FALSE(create_remote_network(*technician_, account_, newer).has_value());
  EXPECT_EQ(join_network(*client_, "12345", newer).error().sentence(),
            "Há uma versão mais nova do Vimbo (0.3.0). Atualize para continuar.");
  EXPECT_EQ(ticket_calls_, 0);
  EXPECT_TRUE(records().empty());
  EXPECT_EQ(service_.request_count(), 0u);
}

// A 4-digit code and the wrong edition are refused before any request, yet each writes a
// "join_failed" record.
TEST_F(SessionCommands, JournalRecordsOfJoin) {
  EXPECT_EQ(join_network(*client_, "1234", version_).error().sentence(),
            "Informe os 5 números mostrados no aplicativo do técnico.");
  EXPECT_EQ(join_network(*technician_, "12345", version_).error().sentence(), edition_sentence);
  EXPECT_EQ(service_.request_count(), 0u);
  ASSERT_EQ(records().size(), 2u);
  expect_record(records()[0], "connection.join", "error", "join_failed");
  expect_record(records()[1], "connection.join", "error", "join_failed");

  // Create adds record 2 and the successful join adds record 3 with a null reason.
  ASSERT_TRUE(create_network(*technician_, account_, version_));
  ASSERT_TRUE(join_network(*client_, *installed(*technician_)->status.code, version_));
  ASSERT_EQ(records().size(), 4u);
  expect_record(records()[3], "connection.join", "ok", nullptr);
}

// Label cases traced through the join body: 70 'z' become 64, an unset variable gives "Computador
// Windows", a tab is removed, and an empty value stays empty.
TEST_F(SessionCommands, LabelRules) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::string(70, 'z'), std::string(64, 'z')},
      {std::nullopt, "Computador Windows"},
      {"Oficina\tNorte", "OficinaNorte"},
      {"", ""},
  };
  for (const auto& [value, expected] : cases) {
    ComputerName::set(value ? value->c_str() : nullptr);
    // Clears the log so the single request below belongs to this round.
    service_.clear_log();
    // "00000" is unknown to the double, so join fails, but only after the request carrying the
    // label was sent.
    EXPECT_FALSE(join_network(*client_, "00000", version_).has_value());  // no such code
    const auto log = service_.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(log[0].body)["label"], expected);
  }
}

}  // namespace
}  // namespace kivo::pairing
