// The saved-access loop's pass and turn on the manual clock against the service double: the busy
// report and claims, the journal of changes, the technician's gate and the owed removal of the
// start-at-logon task.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "base/json.h"
#include "commands/saved_poll_loop.h"
#include "pairing/pairing_session.h"
#include "pairing/saved_bookkeeping.h"
#include "saved/store_file.h"
#include "saved/store_operations.h"
#include "saved_world.h"
#include "test_records.h"

namespace kivo::saved {
namespace {

using kivo::test::ScriptedReply;

// Well-formed intent ids of 32 characters, against the six-character one used below as a malformed
// id.
constexpr const char* intent_a = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1";
constexpr const char* intent_b = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb2";

// Each saved entry polls and claims on its own path, built from the id test::saved_id gives for
// its index.
std::string poll_path(unsigned index) { return "/v1/saved-machines/" + test::saved_id(index) + "/poll"; }
std::string claim_path(unsigned index) { return "/v1/saved-machines/" + test::saved_id(index) + "/claim"; }

// The poll reply: not revoked, with the given intent id, or a JSON null when intent is null.
std::string presence(const char* intent) {
  return nlohmann::ordered_json{{"revoked", false}, {"intentId", intent ? nlohmann::ordered_json(intent) : nullptr}}.dump();
}

// The claim reply that opens a waiting remote session.
std::string opened_session() {
  return nlohmann::ordered_json{{"token", "claimed-session-token-0000000001"},
                                {"mode", "remote"},
                                {"code", nullptr},
                                {"status", "waiting"},
                                {"sessionId", "00000000000000000000000000000002"},
                                {"peerLabel", "Técnico"},
                                {"expiresAt", 4'000'000'000u},
                                {"usbTransportReady", false},
                                {"vpn", nullptr},
                                {"networkReady", false}}
      .dump();
}

class PollLoop : public ::testing::Test, public test::SavedWorld {
 protected:
  // The saved world plays the client side.
  PollLoop() : SavedWorld("client") {}

  // Saves a store of count entries and rebuilds the world so saved_ reads it.
  void store(unsigned count) {
    ASSERT_TRUE(save_saved_store("client", test::store_of(count)));
    rebuild();
    // The check at the first pass with a grant has been made.
    saved_->startup_check_started.store(true);
  }

  // Designated initializers must follow PollLoopDeps' declaration order. show_main_window only
  // counts calls into shown_.
  PollLoopDeps loop_deps() {
    return {.saved = saved_,
            .pairing = pairing_,
            .require_technician_session = [this] { return deps_.account.require_technician_session(); },
            .remote = deps_.remote,
            .resident_hidden = resident_,
            .show_main_window = [this] { ++shown_; }};
  }

  // Copies every logged request whose path ends with suffix, in the order they were sent.
  std::vector<kivo::test::LoggedRequest> requests_to(std::string_view suffix) {
    std::vector<kivo::test::LoggedRequest> out;
    for (auto& request : service_.requests()) {
      if (request.path.ends_with(suffix)) out.push_back(request);
    }
    return out;
  }

  // Starts true so a test can see a claim clear it.
  std::shared_ptr<std::atomic<bool>> resident_ = std::make_shared<std::atomic<bool>>(true);
  int shown_ = 0;
};

TEST_F(PollLoop, BusyIsReportedAndBlocksTheClaim) {
  store(1);
  // With a live session ready, the poll body reports busy.
  install_ready_session(approved_remote_session(), "live-session-token");
  service_.script("POST", poll_path(0), ScriptedReply::json(200, presence(intent_a)));
  const auto pass = saved_poll_tick(*saved_, *pairing_);
  ASSERT_TRUE(pass) << pass.error().sentence();
  EXPECT_FALSE(pass->claimed);
  EXPECT_EQ(requests_to("/poll").at(0).body, R"({"busy":true})");
  // The intent is present, but no claim is sent while busy.
  EXPECT_TRUE(requests_to("/claim").empty());
}

TEST_F(PollLoop, OnlyTheFirstOfTwoIntentsIsClaimedAndMalformedOnesAreIgnored) {
  store(3);
  // Entry 0's malformed intent is skipped, entry 1's is claimed, and entry 2's is not, since a
  // pass makes one claim at most.
  service_.script("POST", poll_path(0), ScriptedReply::json(200, presence("ABCDEF")));
  service_.script("POST", poll_path(1), ScriptedReply::json(200, presence(intent_a)));
  service_.script("POST", poll_path(2), ScriptedReply::json(200, presence(intent_b)));
  service_.script("POST", claim_path(1), ScriptedReply::json(200, opened_session()));
  const auto pass = saved_poll_tick(*saved_, *pairing_);
  ASSERT_TRUE(pass) << pass.error().sentence();
  EXPECT_TRUE(pass->claimed);
  const auto claims = requests_to("/claim");
  ASSERT_EQ(claims.size(), 1u);
  EXPECT_EQ(claims[0].path, claim_path(1));
  // The claim carries the intent id that the poll returned.
  EXPECT_EQ((*base::parse_json_strict(claims[0].body))["intentId"], intent_a);
  for (const auto& poll : requests_to("/poll")) EXPECT_EQ(poll.body, R"({"busy":false})");
  // The opened pairing session is tagged with the saved id of the entry it was claimed for.
  EXPECT_TRUE(pairing::is_session_saved_id(*pairing_, test::saved_id(1)));
}

TEST_F(PollLoop, TurnAfterAClaimShowsTheWindowAndClearsResidentMode) {
  store(1);
  service_.script("POST", poll_path(0), ScriptedReply::json(200, presence(intent_a)));
  service_.script("POST", claim_path(0), ScriptedReply::json(200, opened_session()));
  PollLoopMemory memory;
  // A full turn: the pass, then its effects on the window and resident mode.
  saved_poll_turn(loop_deps(), memory);
  EXPECT_FALSE(resident_->load());
  EXPECT_EQ(shown_, 1);
  EXPECT_FALSE(memory.last_pass_failed);
  // A working pass after no failure is not a change, so nothing is journalled.
  EXPECT_TRUE(records("saved.poll").empty());
}

TEST_F(PollLoop, JournalRecordsOnlyChangesBetweenFailingAndWorking) {
  store(1);
  PollLoopMemory memory;
  // Two turns whose claims fail with 503 log one error, not two. The third turn works again and
  // logs the single ok.
  for (int i = 0; i < 2; ++i) {
    service_.script("POST", poll_path(0), ScriptedReply::json(200, presence(intent_a)));
    service_.script("POST", claim_path(0), ScriptedReply::json(503, "{}"));
    saved_poll_turn(loop_deps(), memory);
  }
  saved_poll_turn(loop_deps(), memory);  // the double's own answer: no intent
  const auto journal = records("saved.poll");
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0]["outcome"], "error");
  EXPECT_EQ(journal[0]["reasonCode"], "saved_access_failed");
  EXPECT_EQ(journal[1]["outcome"], "ok");
}

TEST_F(PollLoop, RevokedGrantInUseIsForgottenAndReported) {
  store(2);
  // Entry 1 is the grant the current session came from.
  pairing::set_session_saved_id(*pairing_, test::saved_id(1));
  service_.script("POST", poll_path(0), ScriptedReply::json(200, presence(nullptr)));
  service_.script("POST", poll_path(1), ScriptedReply::json(200, R"({"revoked":true})"));
  const auto pass = saved_poll_tick(*saved_, *pairing_);
  ASSERT_TRUE(pass);
  EXPECT_TRUE(pass->grant_in_use_revoked);
  EXPECT_TRUE(saved_->revocation_ended_session.load());
  // The revoked entry is dropped, leaving one of the two.
  EXPECT_EQ(saved_store_snapshot(*saved_)->size(), 1u);
}

TEST_F(PollLoop, BusyOperationLockSkipsThePass) {
  store(1);
  // While the lock is held, the pass is skipped as a success and sends no request at all.
  const auto held = saved_->operation_lock.lock();
  EXPECT_TRUE(saved_poll_tick(*saved_, *pairing_));
  EXPECT_EQ(service_.request_count(), 0u);
}

TEST_F(PollLoop, OwedRemovalIsRetriedAtMostOncePerMinute) {
  saved_->startup_removal_owed.store(true);
  // A failing exit code makes the removal fail and leaves it owed.
  windows_.set_reply(test_support::FakeProgram::powershell, {.exit_code = 1});
  EXPECT_FALSE(saved_poll_tick(*saved_, *pairing_));
  EXPECT_EQ(task_modes().size(), 1u);
  // At 30 seconds the minute has not passed: the tick succeeds with no new attempt.
  clock_.advance(std::chrono::seconds(30));
  EXPECT_TRUE(saved_poll_tick(*saved_, *pairing_));
  EXPECT_EQ(task_modes().size(), 1u);
  // At 30 + 31 = 61 seconds the removal is tried again, works, and is no longer owed.
  clock_.advance(std::chrono::seconds(31));
  windows_.set_reply(test_support::FakeProgram::powershell, {.standard_output = test::task_ok});
  EXPECT_TRUE(saved_poll_tick(*saved_, *pairing_));
  EXPECT_EQ(task_modes(), (std::vector<std::string>{"remove", "remove"}));
  EXPECT_FALSE(saved_->startup_removal_owed.load());
}

class TechnicianPollLoop : public ::testing::Test, public test::SavedWorld {
 protected:
  // The saved world plays the technician side.
  TechnicianPollLoop() : SavedWorld("technician") {}
};

TEST_F(TechnicianPollLoop, NoPassWhileSignedOutAndPickUpOfTheGrant) {
  // The stored entry is still waiting for the customer's grant.
  Store pending = test::store_of(1, true);
  ASSERT_TRUE(save_saved_store("technician", pending));
  rebuild();
  PollLoopDeps deps;
  deps.saved = saved_;
  deps.pairing = pairing_;
  deps.require_technician_session = [this] { return deps_.account.require_technician_session(); };
  PollLoopMemory memory;
  signed_in_ = false;
  // Signed out, the turn sends nothing to the service.
  saved_poll_turn(deps, memory);
  EXPECT_EQ(service_.request_count(), 0u);

  signed_in_ = true;
  const auto session = approved_remote_session();
  install_ready_session(session, session.technician_token);
  // The customer grants at the service; the technician's pass picks it up.
  service_.service().handle({"POST", "/v1/saved-machines/grant", "Bearer " + session.client_token,
                             R"({"consent":true,"name":"PC da Ana","requestId":"0123456789abcdef0123456789abcdef"})"});
  service_.script("DELETE", "", ScriptedReply::json(200, R"({"ok":true})"));
  saved_poll_turn(deps, memory);
  const auto entries = *saved_store_snapshot(*saved_);
  // The pending entry becomes one entry, named as in the grant, and the live session is tagged
  // with its id.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "PC da Ana");
  EXPECT_TRUE(pairing::is_session_saved_id(*pairing_, entries[0].id));
}

}  // namespace
}  // namespace kivo::saved
