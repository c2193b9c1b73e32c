// The saved-access bookkeeping of the pairing state and the opening of a session on a saved
// machine, against the service double over real TLS: checks in their order, the retry window of
// a prepared attempt, the ticket of a connect, the adoption and the revoked-id set.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "pairing/open_saved_session.h"
#include "pairing/pairing_session.h"
#include "pairing/pairing_state.h"
#include "pairing/remote_readiness.h"
#include "pairing/saved_bookkeeping.h"
#include "support/patient_limits.h"
#include "support/service_double.h"
#include "support/temp_platform.h"

namespace kivo::pairing {
namespace {

using std::chrono::seconds;

// Drives open_saved_session, adopt_saved_session and the revoked-id bookkeeping through two
// pairing states, one per edition, that share one service double and one manual clock. Each test
// scripts the double's reply and calls connect (technician edition, ticket, no intent) or claim
// (client edition, intent, no ticket). It then inspects the recorded requests and the state's
// session slot, pending attempt, remote authorization and revoked set. Refusals come in a fixed
// order (id form, edition, revoked set, current session), all before any request is sent. A failed
// exchange leaves a pending attempt that a later call for the same machine may reuse.
constexpr const char* machine = "0123456789abcdef0123456789abcdef";
constexpr const char* other_machine = "fedcba9876543210fedcba9876543210";
constexpr const char* intent = "aaaabbbbccccddddeeeeffff00001111";
constexpr const char* request_id = "11112222333344445555666677778888";
constexpr const char* revoked_sentence = "Esta autorização foi revogada neste Windows.";
constexpr const char* busy_sentence = "Encerre o atendimento atual antes de conectar outra máquina.";

// Builds a successful open reply; mode and code are the two knobs the refusal test turns, so
// opened_body("usb") changes only mode and opened_body("remote", true) adds the code "24680" where
// the default sends null.
std::string opened_body(std::string_view mode = "remote", bool with_code = false) {
  nlohmann::ordered_json body{{"token", "session-token-of-the-saved-opening-0001"},
                              {"mode", mode},
                              {"code", with_code ? nlohmann::ordered_json("24680") : nullptr},
                              {"status", "waiting"},
                              {"sessionId", "00000000000000000000000000000001"},
                              {"peerLabel", nullptr},
                              {"expiresAt", 4'000'000'000u},
                              {"usbTransportReady", false},
                              {"vpn", nullptr},
                              {"networkReady", false}};
  return body.dump();
}

class SavedOpening : public ::testing::Test {
 protected:
  // Both editions point at the same service double, so requests from either land in the one log
  // that body_of reads.
  SavedOpening() {
    technician_ = state("technician");
    client_ = state("client");
  }

  std::shared_ptr<PairingState> state(std::string_view edition) {
    const auto settings = test_support::with_patient_limits(
        core::pinned_client_settings(core::PinnedClientKind::pairing));
    auto built = new_pairing_state(edition, settings, service_.url());
    EXPECT_TRUE(built.has_value());
    return *built;
  }

  // Technician path: no intent and a ticket pointer, which the connect test sees as the ticket
  // header next to the bearer token.
  Result<SessionStatus> connect(std::string_view id = machine) {
    return open_saved_session(*technician_, id, token_, request_id, std::nullopt, &ticket_);
  }
  // Client path: an intent id and no ticket; the claim test sees no ticket header and intentId in
  // place of requestId.
  Result<SessionStatus> claim(std::string_view id = machine, std::string_view intent_id = intent) {
    return open_saved_session(*client_, id, token_, request_id, intent_id, nullptr);
  }

  // Returns the shared pointer itself, so tests can compare identity to see whether the slot was
  // replaced.
  static std::shared_ptr<PairingSession> installed(const PairingState& state) {
    return *state.session.lock();
  }

  // Plants a session with only status, mode and expiry set, standing in as whatever session the
  // state already holds.
  static void install(PairingState& state, std::string status) {
    auto session = std::make_shared<PairingSession>();
    session->status.status = std::move(status);
    session->status.mode = "remote";
    session->status.expires_at = 4'000'000'000u;
    *state.session.lock() = session;
  }

  // Indexes the double's request log in send order, so body_of(0) is the first request of the
  // test.
  nlohmann::json body_of(std::size_t index) {
    return *base::parse_json_strict(service_.requests().at(index).body);
  }

  // Manual clock: time moves only when a test advances it, which the retry-window test relies on.
  test_support::TempPlatform platform_{test_support::TestClock::manual};
  test::ServiceDouble service_;
  std::shared_ptr<PairingState> technician_;
  std::shared_ptr<PairingState> client_;
  base::Secret token_ = base::Secret::from("machine-token");
  base::Secret ticket_ = base::Secret::from("v1.ticket.signed");
};

TEST_F(SavedOpening, ChecksRunInOrderBeforeAnythingIsSent) {
  install(*technician_, "approved");
  revoke_saved_id(*technician_, machine);
  // The form of the id comes first, then the edition, then the revoked set, then the session.
  const std::string upper = "0123456789ABCDEF0123456789abcdef";
  // Upper-case hex fails the form check even though the machine is revoked and a session is live,
  // so form is checked first.
  EXPECT_EQ(connect(upper).error().sentence(), "Identificação de máquina inválida.");
  // A five-character intent id fails the same form check before the edition is looked at.
  EXPECT_EQ(claim(machine, "short").error().sentence(), "Identificação de máquina inválida.");
  // A client state with no intent here, and a technician state with one below, both fail on
  // edition before the revoked set.
  EXPECT_EQ(open_saved_session(*client_, machine, token_, request_id, std::nullopt, nullptr)
                .error()
                .sentence(),
            "Esta ação não está disponível nesta edição do aplicativo.");
  EXPECT_EQ(open_saved_session(*technician_, machine, token_, request_id, intent, nullptr)
                .error()
                .sentence(),
            "Esta ação não está disponível nesta edição do aplicativo.");
  // Well-formed and right edition: the revoked machine is refused before the approved session is
  // considered.
  EXPECT_EQ(connect().error().sentence(), revoked_sentence);
  // An unrevoked machine gets past the revoked set and meets the approved session installed above.
  EXPECT_EQ(connect(other_machine).error().sentence(), busy_sentence);
  EXPECT_EQ(service_.request_count(), 0u);
}

TEST_F(SavedOpening, LiveSessionOrLeftoversRefuseAndAnOverCleanOneIsReplaced) {
  struct Case {
    const char* status;
    bool leftover;
    bool refused;
  };
  // Approved and waiting sessions refuse; a closed one with a leftover USB firewall rule still
  // refuses; a clean closed or rejected one is replaced by the opened session.
  for (const Case c : {Case{"approved", false, true}, Case{"waiting", false, true},
                       Case{"closed", true, true}, Case{"closed", false, false},
                       Case{"rejected", false, false}}) {
    install(*technician_, c.status);
    if (c.leftover) installed(*technician_)->usb.firewall_rule = "KivoUSB-rule";
    service_.script("POST", std::string("/v1/saved-machines/") + machine + "/connect",
                    test::ScriptedReply::json(200, opened_body()));
    const auto opened = connect();
    if (c.refused) {
      ASSERT_FALSE(opened) << c.status;
      EXPECT_EQ(opened.error().sentence(), busy_sentence);
      // A refused open leaves the installed session's status as it was.
      EXPECT_EQ(installed(*technician_)->status.status, c.status);
      // Clears the scripted reply before the next case.
      service_.clear_scripts();
    } else {
      ASSERT_TRUE(opened) << c.status << ": " << opened.error().sentence();
      // The session id from opened_body shows the replacement was adopted.
      EXPECT_EQ(installed(*technician_)->status.session_id, "00000000000000000000000000000001");
    }
  }
}

TEST_F(SavedOpening, ConnectSendsTicketAndConnectBodyAndAdoptsTheSession) {
  // Primes an authorization and the revoked flag so that adoption's reset shows in the checks at
  // the end.
  auto record = std::make_shared<const RemoteAuthorization>(RemoteAuthorization{"x", {}});
  technician_->remote_authorization.with([&](auto& r) { r = record; });
  technician_->saved_grant_revoked.store(true);
  service_.script("POST", "", test::ScriptedReply::json(200, opened_body()));
  const auto opened = connect();
  ASSERT_TRUE(opened) << opened.error().sentence();
  EXPECT_EQ(opened->mode, "remote");

  const auto log = service_.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, std::string("/v1/saved-machines/") + machine + "/connect");
  EXPECT_EQ(log[0].header("Authorization"), "Bearer machine-token");
  EXPECT_EQ(log[0].header("X-Vimbo-Ticket"), "v1.ticket.signed");
  const auto body = body_of(0);
  // Exactly three members: label, publicKey and requestId.
  EXPECT_EQ(body.size(), 3u);
  EXPECT_EQ(body["requestId"], request_id);
  EXPECT_TRUE(body.contains("label"));
  // The key sent is the VPN public key stored on the adopted session.
  EXPECT_EQ(body["publicKey"], installed(*technician_)->vpn.public_key);
  // Keys go out in ascending order.
  EXPECT_LT(log[0].body.find("\"label\""), log[0].body.find("\"publicKey\""));
  EXPECT_LT(log[0].body.find("\"publicKey\""), log[0].body.find("\"requestId\""));

  // Adoption binds the machine id to the session, clears the revoked flag and the authorization,
  // and drops the pending attempt.
  EXPECT_TRUE(is_session_saved_id(*technician_, machine));
  EXPECT_FALSE(technician_->saved_grant_revoked.load());
  EXPECT_EQ(technician_->remote_authorization.with([](auto& r) { return r; }), nullptr);
  EXPECT_EQ(technician_->pending_saved_opening.with([](auto& p) { return p; }), nullptr);
}

TEST_F(SavedOpening, ClaimSendsIntentBodyWithoutTicket) {
  service_.script("POST", "", test::ScriptedReply::json(200, opened_body()));
  ASSERT_TRUE(claim());
  const auto log = service_.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, std::string("/v1/saved-machines/") + machine + "/claim");
  EXPECT_FALSE(log[0].has_header("X-Vimbo-Ticket"));
  const auto body = body_of(0);
  // Also three members, with intentId instead of requestId.
  EXPECT_EQ(body.size(), 3u);
  EXPECT_EQ(body["intentId"], intent);
  EXPECT_FALSE(body.contains("requestId"));
}

TEST_F(SavedOpening, FailedExchangeKeepsTheAttemptForTheSameMachineWithin55Seconds) {
  const std::string path = std::string("/v1/saved-machines/") + machine + "/connect";
  service_.script("POST", path, test::ScriptedReply::json(401, "{}"));
  // A 401 maps to the expired sentence and leaves a pending attempt behind.
  EXPECT_EQ(connect().error().sentence(), "A sessão expirou. Gere um novo código no técnico.");
  ASSERT_NE(technician_->pending_saved_opening.with([](auto& p) { return p; }), nullptr);

  // 20 s later: the same identifiers and key.
  platform_.manual_clock().advance(seconds(20));
  // Twenty seconds on, the caller passes a new request id, yet the body is byte-for-byte the first
  // one, so the kept attempt's id and key win.
  service_.script("POST", path, test::ScriptedReply::json(503, "{}"));
  EXPECT_EQ(open_saved_session(*technician_, machine, token_, "99990000999900009999000099990000",
                               std::nullopt, &ticket_)
                .error()
                .sentence(),
            "O servidor está temporariamente indisponível.");
  EXPECT_EQ(body_of(1), body_of(0));

  // 60 s after the attempt was made: a new key and the caller's new request id.
  platform_.manual_clock().advance(seconds(40));
  // Sixty seconds after the first attempt the kept one is not reused: a fresh key goes out with
  // the caller's request id.
  service_.script("POST", path, test::ScriptedReply::json(503, "{}"));
  (void)open_saved_session(*technician_, machine, token_, "99990000999900009999000099990000",
                           std::nullopt, &ticket_);
  EXPECT_NE(body_of(2)["publicKey"], body_of(0)["publicKey"]);
  EXPECT_EQ(body_of(2)["requestId"], "99990000999900009999000099990000");

  // Another machine discards the kept attempt.
  service_.script("POST", "", test::ScriptedReply::json(503, "{}"));
  (void)connect(other_machine);
  // A different machine gets a fresh key even within the window.
  EXPECT_NE(body_of(3)["publicKey"], body_of(2)["publicKey"]);
}

TEST_F(SavedOpening, RevokingTheMachineDropsItsKeptAttempt) {
  service_.script("POST", "", test::ScriptedReply::json(503, "{}"));
  (void)connect();
  // Returns false because the machine is not the current session's bound id, yet the kept attempt
  // for it is still dropped.
  EXPECT_FALSE(revoke_saved_id(*technician_, machine));
  EXPECT_EQ(technician_->pending_saved_opening.with([](auto& p) { return p; }), nullptr);
}

TEST_F(SavedOpening, UsbModeOrCodedReplyIsRefusedAndLeavesTheSlot) {
  // A closed, clean session is replaceable, so the refusals below come from the reply alone.
  install(*client_, "closed");
  const auto before = installed(*client_);
  for (const auto& reply : {opened_body("usb"), opened_body("remote", true)}) {
    service_.script("POST", "", test::ScriptedReply::json(200, reply));
    EXPECT_EQ(claim().error().sentence(), "Resposta de acesso salvo incompatível.");
    // On refusal the slot still holds the same pointer and no id is bound.
    EXPECT_EQ(installed(*client_), before);
    EXPECT_FALSE(is_session_saved_id(*client_, machine));
  }
}

TEST_F(SavedOpening, ReplyBodyLimitAndUnreadableReply) {
  std::string big = opened_body();
  // Inserts a 70,000-character pad member before the closing brace, pushing the body past the
  // reply limit.
  big.insert(big.size() - 1, std::string(",\"pad\":\"") + std::string(70'000, 'x') + "\"");
  service_.script("POST", "", test::ScriptedReply::json(200, big));
  EXPECT_EQ(connect().error().sentence(), "Resposta do servidor excedeu o limite permitido.");
  // A number where the token string belongs reads as incompatible.
  service_.script("POST", "", test::ScriptedReply::json(200, "{\"token\":1}"));
  EXPECT_EQ(connect().error().sentence(), "O servidor enviou uma resposta incompatível.");
}

TEST_F(SavedOpening, RevokedMeanwhileIsRefusedAtAdoption) {
  // The service answers after the machine was revoked on this computer.
  service_.script("POST", "", test::ScriptedReply::json(200, opened_body()));
  std::shared_ptr<PairingSession> slot;
  PairingSession session;
  session.status.mode = "remote";
  // Revoked after the reply but before adoption; adoption checks the set again and leaves the slot
  // empty.
  revoke_saved_id(*client_, machine);
  EXPECT_EQ(adopt_saved_session(*client_, machine, std::move(session), slot).error().sentence(),
            revoked_sentence);
  EXPECT_EQ(slot, nullptr);
  EXPECT_FALSE(is_session_saved_id(*client_, machine));
}

TEST(SavedBookkeeping, RevokedSetTurnsIntoWildcardAt1024) {
  PairingState state;
  // Fills the set up to revoked_ids_wildcard_from ids made of 32 lower-case hex digits from the
  // counter (i = 5 gives 31 zeros then 5); snprintf needs the 33rd byte for the terminator.
  for (unsigned i = 0; i < revoked_ids_wildcard_from; ++i) {
    char id[33];
    std::snprintf(id, sizeof id, "%032x", i);
    EXPECT_FALSE(revoke_saved_id(state, id));
  }
  // At that size an unrelated machine still passes.
  EXPECT_TRUE(check_saved_id_not_revoked(state, machine));
  // One more id, revoked twice, grows the set by one only, so duplicates are not counted.
  revoke_saved_id(state, other_machine);
  revoke_saved_id(state, other_machine);
  EXPECT_EQ(state.revoked_saved_ids.with([](auto& ids) { return ids.size(); }), 1025u);
  // Past the threshold every id is refused, even one never revoked.
  EXPECT_EQ(check_saved_id_not_revoked(state, machine).error().sentence(), revoked_sentence);
  std::shared_ptr<PairingSession> slot;
  // Adoption is refused too for an id never revoked.
  EXPECT_FALSE(adopt_saved_session(state, intent, PairingSession{}, slot));
}

TEST(SavedBookkeeping, RevokingTheBoundIdKeepsTheSessionButFlagsItAndEmptiesTheAuthorization) {
  PairingState state;
  auto session = std::make_shared<PairingSession>();
  *state.session.lock() = session;
  set_session_saved_id(state, machine);
  auto record = std::make_shared<const RemoteAuthorization>(RemoteAuthorization{"s", {}});
  state.remote_authorization.with([&](auto& r) { r = record; });

  // Revoking an id that is not bound returns false and touches neither the flag nor the
  // authorization.
  EXPECT_FALSE(revoke_saved_id(state, other_machine));
  EXPECT_FALSE(state.saved_grant_revoked.load());
  EXPECT_NE(state.remote_authorization.with([](auto& r) { return r; }), nullptr);

  // Revoking the bound id returns true, again on the repeat, sets the flag and empties the
  // authorization.
  EXPECT_TRUE(revoke_saved_id(state, machine));
  EXPECT_TRUE(revoke_saved_id(state, machine));
  EXPECT_TRUE(state.saved_grant_revoked.load());
  EXPECT_EQ(state.remote_authorization.with([](auto& r) { return r; }), nullptr);
  // The session and its binding stay; the binding compares case-sensitively.
  EXPECT_EQ(*state.session.lock(), session);
  EXPECT_TRUE(is_session_saved_id(state, machine));
  EXPECT_FALSE(is_session_saved_id(state, "0123456789ABCDEF0123456789ABCDEF"));
}

}  // namespace
}  // namespace kivo::pairing
