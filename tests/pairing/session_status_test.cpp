// Following a session: the status poll and its refresh against the service double over TLS, the
// refresh step on the tunnel and USB sides, the emptied USB names of a client's USB session, and
// the technician's answer to a join request.
#include <gtest/gtest.h>

#include <string>

#include "commands/session_commands.h"
#include "lifecycle_fixture.h"
#include "pairing/remote_readiness.h"
#include "pairing/session_refresh.h"
#include "pairing/session_steps.h"
#include "session_fixtures.h"
#include "usb/usb_status.h"

namespace kivo::pairing::test {
namespace {

using kivo::test::ScriptedReply;

class SessionStatusTest : public LifecycleTest {
 protected:
  // A technician's session of mode created through the double and joined by the client.
  void create_and_join(std::string_view mode) {
    // The session is created under a fixed ticket, and the client joins with "usb" whatever mode
    // the technician chose. The technician's poll must already read "pending" before the helper
    // returns.
    const auto created = create_with_ticket(*technician_, mode, base::Secret::from("v1.ticket"));
    ASSERT_TRUE(created.has_value()) << created.error().sentence();
    const auto joined = create_or_join_session(*client_, "usb", *created->code, nullptr);
    ASSERT_TRUE(joined.has_value()) << joined.error().sentence();
    // The technician's poll learns of the join request.
    ASSERT_EQ((*get_session_status(*technician_))["status"], "pending");
    // The log is emptied after the "pending" poll, so request counts in the tests start from here
    // and leave out the create, the join and that poll.
    service_.clear_log();
  }

  // The default id matches the one that install gives a session (checked further down as
  // "sess_1234abcd") and the one that status_body uses when no id is passed. A plain call
  // therefore asks about the installed session.
  bool authorized(const PairingState& state, std::string_view id = "sess_1234abcd") {
    return remote_authorization_fresh(state, id);
  }

  // gtest builds a new fixture for each test, so every test starts with fresh technician and
  // client states that share one service double.
  std::shared_ptr<PairingState> technician_ = make_state("technician");
  std::shared_ptr<PairingState> client_ = make_state("client");
};

// Nothing was installed or created, so the poll succeeds with a null view and never contacts the
// service.
TEST_F(SessionStatusTest, WithoutASessionThePollIsNullAndAsksNothing) {
  const auto view = get_session_status(*client_);
  ASSERT_TRUE(view.has_value());
  EXPECT_TRUE(view->is_null());
  EXPECT_EQ(service_.request_count(), 0U);
}

TEST_F(SessionStatusTest, AnApprovedRemoteSessionIsAnsweredFromMemoryOthersAreRefreshed) {
  create_and_join("remote");
  ASSERT_TRUE(answer_session(*technician_, true));
  // The answer sends its own requests, so the count is taken after it. The comparison below then
  // sees only what the technician's poll adds.
  const std::size_t before = service_.request_count();

  // The technician merged the approval with its answer: the poll asks nothing.
  const auto technician_view = get_session_status(*technician_);
  ASSERT_TRUE(technician_view.has_value());
  EXPECT_EQ((*technician_view)["status"], "approved");
  EXPECT_EQ(service_.request_count(), before);

  // The client still holds "pending": one refresh, then memory.
  const auto first = get_session_status(*client_);
  ASSERT_TRUE(first.has_value()) << first.error().sentence();
  EXPECT_EQ((*first)["status"], "approved");
  // The client's refresh of an approved remote session leaves a remote credential on its installed
  // session.
  EXPECT_TRUE(installed(*client_)->remote_credential.has_value());
  // The second client poll reads "approved" from memory. Since clear_log, only this client's first
  // poll issued a GET, and the technician's poll issued none, so the total is 1.
  ASSERT_TRUE(get_session_status(*client_));
  EXPECT_EQ(requests("GET", "/v1/session").size(), 1U);
}

TEST_F(SessionStatusTest, AUsbSessionIsRefreshedOnEveryPoll) {
  create_and_join("usb");
  // A USB session is never answered from memory: three polls after clear_log give exactly three
  // GETs.
  for (int poll = 0; poll < 3; ++poll) ASSERT_TRUE(get_session_status(*technician_));
  EXPECT_EQ(requests("GET", "/v1/session").size(), 3U);
}

// 401, 404 and 410 close the session here without reading the body: the scripted body would
// break the connection if it were read.
TEST_F(SessionStatusTest, AnUnknownSessionIsClosedWithoutReadingTheReply) {
  for (const int status : {401, 404, 410}) {
    // Each pass installs a fresh approved remote session, so the authorization holds again before
    // every status code is tried.
    const auto session = install(*technician_, "remote", "approved");
    ASSERT_TRUE(authorized(*technician_));
    ScriptedReply unknown = ScriptedReply::json(status, std::string(2000, 'x'));
    // With abort_after = 0 and a 2000-byte body, reading the body would break the connection. A
    // successful fetch therefore shows the status code alone closed the session.
    unknown.abort_after = 0;
    service_.script("GET", "/v1/session", unknown);

    const auto fetched = fetch_session_status(*technician_);
    ASSERT_TRUE(fetched.has_value()) << status << ": " << fetched.error().sentence();
    ASSERT_TRUE(fetched->has_value());
    EXPECT_EQ((*fetched)->status, "closed") << status;
    EXPECT_FALSE((*fetched)->network_ready);
    // Closing drops the remote credential, and with it the authorization below.
    EXPECT_FALSE(session->remote_credential.has_value());
    EXPECT_FALSE(authorized(*technician_));
    // The refresh step followed: nothing was installed, so the tunnel is simply not configured.
    EXPECT_EQ((*fetched)->vpn_status, "not_configured");
  }
  // One GET per status code: none of the three is retried.
  EXPECT_EQ(requests("GET", "/v1/session").size(), 3U);
}

TEST_F(SessionStatusTest, ARefusedMergeClearsTheAuthorizationAndLeavesTheRest) {
  const auto session = install(*technician_, "remote", "approved");
  ASSERT_TRUE(authorized(*technician_));
  service_.script("GET", "/v1/session",
                  ScriptedReply::json(200, status_body("remote", "approved", "sess_other99")));
  const auto fetched = fetch_session_status(*technician_);
  ASSERT_FALSE(fetched.has_value());
  EXPECT_EQ(fetched.error().sentence(), "O servidor alterou a identidade ou o modo da sessão.");
  EXPECT_FALSE(authorized(*technician_));
  EXPECT_FALSE(session->remote_credential.has_value());
  EXPECT_EQ(session->status.status, "approved");
  EXPECT_EQ(session->status.session_id, "sess_1234abcd");
}

TEST_F(SessionStatusTest, FailuresBeforeTheMergeLeaveTheSessionAlone) {
  const auto session = install(*technician_, "remote", "approved");
  // A copy of the status is kept, so the check below can show that neither failure touched it.
  const SessionStatus before = session->status;
  service_.script("GET", "/v1/session", ScriptedReply::json(503, "{}"));
  EXPECT_EQ(fetch_session_status(*technician_).error().sentence(),
            "O servidor está temporariamente indisponível.");
  // The body is cut off after the key, so it cannot be parsed. It must fail as an incompatible
  // reply, not as unavailability.
  service_.script("GET", "/v1/session", ScriptedReply::json(200, "{\"status\":"));
  EXPECT_EQ(fetch_session_status(*technician_).error().sentence(),
            "O servidor enviou uma resposta incompatível.");
  EXPECT_EQ(session->status, before);
  EXPECT_TRUE(session->remote_credential.has_value());
  EXPECT_TRUE(authorized(*technician_));

  // This state's service address is a local port from closed_port. The failure comes from opening
  // the TLS connection, so it gives the secure-connection sentence instead of a reply-based error.
  const auto unreachable = make_state("technician", "https://127.0.0.1:" +
                                                        std::to_string(kivo::test::closed_port()));
  install(*unreachable, "usb", "approved");
  EXPECT_EQ(fetch_session_status(*unreachable).error().sentence(),
            "Não foi possível abrir uma conexão segura. Verifique a internet e o certificado.");
}

TEST_F(SessionStatusTest, OnlyAnApprovedSessionWithNetworkKeepsItsAuthorization) {
  install(*technician_, "remote", "approved");
  service_.script("GET", "/v1/session",
                  ScriptedReply::json(200, status_body("remote", "approved", "sess_1234abcd",
                                                       /*network_ready=*/false)));
  const auto without_network = fetch_session_status(*technician_);
  ASSERT_TRUE(without_network.has_value()) << without_network.error().sentence();
  EXPECT_EQ((*without_network)->status, "approved");
  // Approved but with network_ready false: the status is merged, yet no authorization is granted.
  EXPECT_FALSE(authorized(*technician_));

  // Confirmed again with the network up: the window opens anew from this confirmation.
  service_.script("GET", "/v1/session",
                  ScriptedReply::json(200, status_body("remote", "approved")));
  // Worked timing: the confirmation arrives at t=15 s. At t=34 s (19 s later) the session is still
  // authorized, and at t=35 s (20 s later) it is not. Freshness therefore counts from this
  // confirmation and ends 20 s after it. Counted from the install at t=0, it would already have
  // failed at t=34 s.
  clock().advance(std::chrono::seconds(15));
  ASSERT_TRUE(fetch_session_status(*technician_));
  EXPECT_TRUE(authorized(*technician_));
  clock().advance(std::chrono::seconds(19));
  EXPECT_TRUE(authorized(*technician_));
  clock().advance(std::chrono::seconds(1));
  EXPECT_FALSE(authorized(*technician_));
}

TEST_F(SessionStatusTest, ALostRefreshStepGivesItsSentenceAndFreesTheLock) {
  install(*technician_, "usb", "approved");
  service_.script("GET", "/v1/session", ScriptedReply::json(200, status_body("usb", "approved")));
  // RefreshStep takes the guard by value and must hand it back. Throwing instead destroys held
  // during unwinding, which is what frees the lock.
  const RefreshStep lost = [](SessionGuard held) -> SessionGuard {
    (void)held;
    throw std::runtime_error("worker lost");
  };
  const auto fetched = fetch_session_status(*technician_, lost);
  ASSERT_FALSE(fetched.has_value());
  // The fetch turns the exception into its own sentence instead of letting it escape.
  EXPECT_EQ(fetched.error().sentence(), "A consulta VPN foi interrompida.");
  // try_lock succeeding proves no guard outlived the thrown step.
  EXPECT_TRUE(technician_->session.try_lock().has_value());
}

TEST(RefreshStep, AFinishedSessionResetsTheTunnelAndMarksTheUsbRecordEnded) {
  test_support::TempPlatform platform;
  // A standalone lock stands in for a state's session lock, so the step can run without any
  // service or fixture.
  SessionLock<std::shared_ptr<PairingSession>> lock;
  // Each session starts with a connected tunnel that has a config, and prepare adjusts it before
  // the step. The shared_ptr is returned so the session can be inspected after the guard is gone.
  const auto step = [&](std::string status, auto&& prepare) {
    auto session = std::make_shared<PairingSession>();
    session->status.status = std::move(status);
    session->vpn.status = vpn::VpnStatus::connected;
    session->vpn.config = session_vpn();
    prepare(*session);
    auto held = lock.lock();
    *held = session;
    // The guard is moved into the step, and the one it returns is assigned back. This mirrors the
    // RefreshStep contract that the test above breaks on purpose.
    held = session_refresh_step(std::move(held));
    return session;
  };

  // A rejected session with no config path is reset: the tunnel is not_configured and the virtual
  // IP is cleared.
  const auto rejected = step("rejected", [](PairingSession&) {});
  EXPECT_EQ(rejected->vpn.status, vpn::VpnStatus::not_configured);
  EXPECT_EQ(rejected->status.vpn_status, "not_configured");
  EXPECT_FALSE(rejected->status.virtual_ip.has_value());

  // A closed session that still has a config path on record reports "needs_admin" instead of
  // "not_configured". Its verified attachment loses verification, and the ended-session sentence
  // becomes its cleanup message.
  const auto leftover = step("closed", [](PairingSession& s) {
    s.vpn.config_path = "/tmp/KivoT1.conf";
    s.usb.attachments.push_back(UsbAttachment{"1-1", 3, "10.78.5.1", true});
  });
  EXPECT_EQ(leftover->status.vpn_status, "needs_admin");
  EXPECT_FALSE(leftover->usb.attachments[0].verified);
  EXPECT_EQ(leftover->usb.cleanup_message, usb::usb_session_ended_sentence);

  // A live session without an installed tunnel keeps its status; an empty USB record has nothing
  // to re-check and stays without a warning.
  const auto live = step("approved", [](PairingSession& s) { s.status.mode = "usb"; });
  // The approved session keeps the "connected" status it started with.
  EXPECT_EQ(live->status.vpn_status, "connected");
  EXPECT_FALSE(live->usb.cleanup_message.has_value());
}

TEST_F(SessionStatusTest, AClientUsbSessionEmptiesItsNamesOncePerChange) {
  create_and_join("usb");
  ASSERT_TRUE(answer_session(*technician_, true));
  // Three client polls after approval, yet only one POST follows: once the empty list is
  // confirmed, later polls with the same list send nothing.
  for (int poll = 0; poll < 3; ++poll) {
    const auto polled = get_session_status(*client_);
    ASSERT_TRUE(polled) << polled.error().sentence();
  }
  const auto published = requests("POST", "/v1/session/usb-catalog");
  ASSERT_EQ(published.size(), 1U);
  EXPECT_EQ(published[0].body, R"({"devices":[]})");
  // The publish is authorized with the client's installed session token.
  EXPECT_EQ(published[0].header("Authorization"), "Bearer " + std::string(installed(*client_)->token.view()));
  const auto journal = records("usb.catalog_names_publish");
  ASSERT_EQ(journal.size(), 1U);
  EXPECT_EQ(journal[0]["outcome"], "ok");
  // The journal records one successful publish with a count of 0, matching the empty device list.
  EXPECT_EQ(journal[0]["count"], 0);

  // The technician publishes nothing.
  for (int poll = 0; poll < 2; ++poll) ASSERT_TRUE(get_session_status(*technician_));
  EXPECT_EQ(requests("POST", "/v1/session/usb-catalog").size(), 1U);
}

TEST_F(SessionStatusTest, AnUnconfirmedPublishIsTriedAgainOnTheNextPoll) {
  // Replies are consumed in the order scripted, one GET and one POST per poll.
  install(*client_, "usb", "approved");
  service_.script("GET", "/v1/session", ScriptedReply::json(200, status_body("usb", "approved")));
  // The first POST fails with a 500. The second reply lists a device although an empty list was
  // sent, so it does not confirm the publish either.
  service_.script("POST", "/v1/session/usb-catalog", ScriptedReply::json(500, "{}"));
  service_.script("GET", "/v1/session", ScriptedReply::json(200, status_body("usb", "approved")));
  service_.script("POST", "/v1/session/usb-catalog",
                  ScriptedReply::json(200, R"({"devices":[{"busId":"1-1"}]})"));
  service_.script("GET", "/v1/session", ScriptedReply::json(200, status_body("usb", "approved")));
  service_.script("POST", "/v1/session/usb-catalog",
                  ScriptedReply::json(200, R"({"devices":[]})"));
  for (int poll = 0; poll < 3; ++poll) ASSERT_TRUE(fetch_session_status(*client_));
  EXPECT_EQ(requests("POST", "/v1/session/usb-catalog").size(), 3U);
  const auto journal = records("usb.catalog_names_publish");
  ASSERT_EQ(journal.size(), 3U);
  // Both unconfirmed publishes are journaled as metadata_unavailable and retried on the next poll.
  // Only the third matches and sets published_names.
  EXPECT_EQ(journal[0]["reasonCode"], "metadata_unavailable");
  EXPECT_EQ(journal[1]["reasonCode"], "metadata_unavailable");
  EXPECT_EQ(journal[2]["outcome"], "ok");
  ASSERT_TRUE(installed(*client_)->published_names.has_value());
}

TEST_F(SessionStatusTest, TheAnswerSendsTheDecisionAndReturnsTheMergedView) {
  create_and_join("usb");
  // Refusing (false) returns the merged view at once, already "rejected".
  const auto answered = answer_session(*technician_, false);
  ASSERT_TRUE(answered.has_value()) << answered.error().sentence();
  EXPECT_EQ((*answered)["status"], "rejected");
  const auto decisions = requests("POST", "/v1/session/decision");
  ASSERT_EQ(decisions.size(), 1U);
  // The decision body carries only the approve flag, and it is authorized with the technician's
  // session token.
  EXPECT_EQ(decisions[0].body, R"({"approve":false})");
  EXPECT_EQ(decisions[0].header("Authorization"),
            "Bearer " + std::string(installed(*technician_)->token.view()));
  const auto journal = records("connection.approve");
  ASSERT_EQ(journal.size(), 1U);
  EXPECT_EQ(journal[0]["outcome"], "ok");
  // A successful answer is journaled with a null reasonCode.
  EXPECT_EQ(journal[0]["reasonCode"], nullptr);
}

TEST_F(SessionStatusTest, TheAnswerIsRefusedOutsideAPendingRequestOfTheTechnician) {
  // Three refusals follow: no session, a "waiting" session with no request to answer, and the
  // client edition, which may not answer at all.
  EXPECT_EQ(answer_session(*technician_, true).error().sentence(),
            "Crie uma sessão antes de responder a uma solicitação.");
  install(*technician_, "usb", "waiting");
  EXPECT_EQ(answer_session(*technician_, true).error().sentence(),
            "Não há uma solicitação pendente para responder.");
  install(*client_, "usb", "pending");
  EXPECT_EQ(answer_session(*client_, true).error().sentence(),
            "Esta ação não está disponível nesta edição do aplicativo.");
  // All three are refused locally, so the service sees no request, yet each one is journaled.
  EXPECT_EQ(service_.request_count(), 0U);
  const auto journal = records("connection.approve");
  ASSERT_EQ(journal.size(), 3U);
  for (const auto& record : journal) {
    EXPECT_EQ(record["outcome"], "error");
    // Every refusal shares the same reasonCode whatever its sentence.
    EXPECT_EQ(record["reasonCode"], "approval_failed");
  }
}

}  // namespace
}  // namespace kivo::pairing::test
