// The sign-in held in memory: the gate's checks in their order, the re-validation window, the
// generation, and the checks of a service reply.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "account/auth_state.h"
#include "account_platform.h"

namespace kivo::account {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Each test gets a fresh AccountPlatform (manual clock, fixed machine GUID) and an empty
// AuthState, so no sign-in carries over from one test to the next.
class AuthStateTest : public ::testing::Test {
 protected:
  // Signs in with the given login time (now by default); the reply must be accepted.
  AuthStatus sign_in(std::int64_t login_time) {
    // Passing the state's current generation as the expected one makes the reply count as fresh;
    // an older generation is refused, as ReplyForAnOlderGenerationStoresNothing shows.
    return apply_auth_reply(state_, test::technician_reply(), login_time, auth_generation(state_));
  }
  AuthStatus sign_in() { return sign_in(platform_.now()); }
  // Reduces the gate to pass or fail; only the first test checks the error sentence.
  bool gate() { return require_technician_session(state_).has_value(); }
  // Moves the manual clock forward. The tests use this, and not shift_wall, to run out the
  // monotonic windows (300 s for the gate, 60 s for recent validation).
  void advance(milliseconds by) { platform_.manual_clock().advance(by); }

  test::AccountPlatform platform_;
  AuthState state_;
};

TEST_F(AuthStateTest, GateIsClosedWithoutASignInAndSaysSo) {
  auto gate = require_technician_session(state_);
  ASSERT_FALSE(gate);
  EXPECT_EQ(gate.error().sentence(), "Entre com sua conta de técnico.");
  EXPECT_FALSE(auth_recently_validated(state_));
}

TEST_F(AuthStateTest, SuccessfulReplyOpensTheGateAndDescribesTheSignIn) {
  // A login time 1000 s in the past gives an expiry of login + 7200, which is 6200 s from now, so
  // the two hours count from the login time the reply carries and not from when the reply arrives.
  const std::int64_t login = platform_.now() - 1000;
  const AuthStatus status = sign_in(login);
  EXPECT_EQ(status.status, AuthWord::active);
  EXPECT_EQ(status.technician, (Technician{"Ana Souza", "ana@example.com"}));
  EXPECT_EQ(status.session_expires_at, login + 7200);
  EXPECT_FALSE(status.message);
  EXPECT_TRUE(gate());
  EXPECT_TRUE(auth_recently_validated(state_));
}

// After 299.999 s the gate still passes and at exactly 300 s it fails, so the window's upper bound
// is exclusive.
TEST_F(AuthStateTest, GatePassesForTheWholeWindowOfMonotonicTimeThenFails) {
  ASSERT_EQ(sign_in().status, AuthWord::active);
  advance(seconds(299) + milliseconds(999));
  EXPECT_TRUE(gate());
  advance(milliseconds(1));
  EXPECT_FALSE(gate()) << "the window of 300 s has run out";
  // The sign-in itself has not ended: a new confirmation opens the gate again.
  ASSERT_EQ(sign_in().status, AuthWord::active);
  // A fresh confirmation restarts the 300 s window.
  EXPECT_TRUE(gate());
}

TEST_F(AuthStateTest, WindowShrinksToTheTimeLeftBeforeExpiry) {
  // A login 7100 s ago leaves 100 s before the 7200 s expiry, which is less than 300 s. The gate
  // passes after 99 s and fails at 100 s, so the window is capped at the time left.
  ASSERT_EQ(sign_in(platform_.now() - 7100).status, AuthWord::active);
  advance(seconds(99));
  EXPECT_TRUE(gate());
  advance(seconds(1));
  EXPECT_FALSE(gate());
}

// Setting the wall clock back 5 s is tolerated, but a further second (6 s in all) closes the gate,
// so the 5 s allowance is inclusive.
TEST_F(AuthStateTest, GateFailsWhenTheClockIsSetBackBeyondFiveSeconds) {
  ASSERT_EQ(sign_in().status, AuthWord::active);
  platform_.shift_wall(seconds(-5));
  EXPECT_TRUE(gate());
  platform_.shift_wall(seconds(-1));
  EXPECT_FALSE(gate());
}

TEST_F(AuthStateTest, GateFailsWhenTheLoginTimeLiesMoreThan300SecondsAhead) {
  // Accepted 300 s ahead; the clock then goes back one second (the validation is still within
  // its own 5 s allowance), so only the login-time check can fail.
  ASSERT_EQ(sign_in(platform_.now() + 300).status, AuthWord::active);
  // Exactly 300 s ahead is still accepted.
  EXPECT_TRUE(gate());
  platform_.shift_wall(seconds(-1));
  // After the wall clock goes back one second, the login time lies 301 s ahead, past the 300 s
  // limit.
  EXPECT_FALSE(gate());
}

TEST_F(AuthStateTest, GateFailsAtTheEndOfTheTwoHours) {
  ASSERT_EQ(sign_in().status, AuthWord::active);
  // The wall clock alone moves on, so the monotonic window does not run out first.
  platform_.shift_wall(seconds(7199));
  // 7199 s after login the sign-in is still inside its two hours.
  EXPECT_TRUE(gate());
  platform_.shift_wall(seconds(1));
  // At exactly login + 7200, the session_expires_at value, the gate fails.
  EXPECT_FALSE(gate());
}

// Recent validation holds at 59.9 s and ends at 60.0 s, while the gate's separate 300 s window
// still passes.
TEST_F(AuthStateTest, RecentValidationLastsUnder60Seconds) {
  ASSERT_EQ(sign_in().status, AuthWord::active);
  advance(milliseconds(59'900));
  EXPECT_TRUE(auth_recently_validated(state_));
  advance(milliseconds(100));
  EXPECT_FALSE(auth_recently_validated(state_));
  EXPECT_TRUE(gate());
}

// invalidate_auth returns the new generation, one more than before. The old generation stops
// matching, so a reply still in flight for it will be refused.
TEST_F(AuthStateTest, InvalidateEndsTheSignInAndMovesTheGenerationOn) {
  ASSERT_EQ(sign_in().status, AuthWord::active);
  const std::uint64_t before = auth_generation(state_);
  EXPECT_EQ(invalidate_auth(state_), before + 1);
  EXPECT_FALSE(gate());
  EXPECT_TRUE(auth_generation_matches(state_, before + 1));
  EXPECT_FALSE(auth_generation_matches(state_, before));
}

// The first invalidate_auth gives the expected generation and the second moves past it. The reply
// then carries a stale generation: it comes back signed_out with the session-changed message and
// stores nothing.
TEST_F(AuthStateTest, ReplyForAnOlderGenerationStoresNothing) {
  const std::uint64_t expected = invalidate_auth(state_);
  invalidate_auth(state_);  // a sign-out ran meanwhile
  const AuthStatus status =
      apply_auth_reply(state_, test::technician_reply(), platform_.now(), expected);
  EXPECT_EQ(status, auth_status_reply(AuthWord::signed_out, std::nullopt,
                                      "A sessão foi alterada. Entre novamente."));
  EXPECT_FALSE(gate());
}

// A failure for a stale generation only reports its status and leaves the state alone: the gate
// stays open and the generation is unchanged. A failure for the current generation ends the
// sign-in and moves the generation on by one.
TEST_F(AuthStateTest, FailureEndsTheSignInOnlyForTheExpectedGeneration) {
  ASSERT_EQ(sign_in().status, AuthWord::active);
  const std::uint64_t current = auth_generation(state_);

  const AuthStatus stale = auth_failure(state_, current - 1, AuthWord::offline, std::nullopt, "x");
  EXPECT_EQ(stale.status, AuthWord::offline);
  EXPECT_TRUE(gate());
  EXPECT_EQ(auth_generation(state_), current);

  const AuthStatus ended = auth_failure(state_, current, AuthWord::denied, "blocked", "y");
  EXPECT_EQ(ended, auth_status_reply(AuthWord::denied, "blocked", "y"));
  EXPECT_FALSE(gate());
  EXPECT_EQ(auth_generation(state_), current + 1);
}

// One reply that must be refused, with a label that is printed beside any failing assertion.
struct RefusedReply {
  const char* what;
  nlohmann::json reply;
};

TEST_F(AuthStateTest, RefusedTechnicianEndsTheSignInAsDenied) {
  // The accepted limits are a 160-character name and a 254-byte email, and blanks around a name do
  // not make it blank. The cases below go one step past each limit.
  const std::string name_160(160, 'a');
  const std::string email_254 = std::string(250, 'e') + "@x.c";
  ASSERT_TRUE(check_login_reply(Technician{name_160, email_254}));
  ASSERT_TRUE(check_login_reply(Technician{"  Ana  ", "a@b"}));

  const RefusedReply cases[] = {
      {"blank name", test::technician_reply("   \t", "ana@example.com")},
      {"no-break spaces only", test::technician_reply("\u00a0\u3000", "ana@example.com")},
      {"email without @", test::technician_reply("Ana", "ana.example.com")},
      {"line feed in name", test::technician_reply("Ana\nSouza", "ana@example.com")},
      {"C1 control in email", test::technician_reply("Ana", "ana\u0085@example.com")},
      {"name of 161 characters", test::technician_reply(std::string(161, 'a'), "a@b")},
      {"email of 255 bytes", test::technician_reply("Ana", email_254 + "m")},
      {"no technician", nlohmann::json{{"ok", true}}},
      {"technician not an object", nlohmann::json{{"technician", "Ana"}}},
      {"name not a string", nlohmann::json{{"technician", {{"name", 5}, {"email", "a@b"}}}}},
      {"missing email", nlohmann::json{{"technician", {{"name", "Ana"}}}}},
      {"reply not an object", nlohmann::json(nullptr)},
  };
  // Each case first signs in afresh, so the test sees that the refusal ends an active sign-in and
  // moves the generation on by exactly one.
  for (const RefusedReply& c : cases) {
    ASSERT_EQ(sign_in().status, AuthWord::active) << c.what;
    const std::uint64_t generation = auth_generation(state_);
    const AuthStatus status = apply_auth_reply(state_, c.reply, platform_.now(), generation);
    // Every kind of refusal yields the same refused_account_reply, so the page cannot tell which
    // check failed.
    EXPECT_EQ(status, refused_account_reply()) << c.what;
    EXPECT_EQ(status.status, AuthWord::denied) << c.what;
    EXPECT_FALSE(gate()) << c.what;
    EXPECT_EQ(auth_generation(state_), generation + 1) << c.what;
  }
}

// Refused login times are zero, negative, 301 s ahead, exactly 7200 s ago (already expired), and
// near the int64 maximum, where adding 7200 s would overflow.
TEST_F(AuthStateTest, RefusedTimesEndTheSignInAsDenied) {
  const std::int64_t now = platform_.now();
  for (const std::int64_t login : {std::int64_t{0}, std::int64_t{-5}, now + 301, now - 7200,
                                   std::numeric_limits<std::int64_t>::max() - 100}) {
    ASSERT_EQ(sign_in().status, AuthWord::active) << login;
    EXPECT_EQ(sign_in(login), refused_account_reply()) << login;
    EXPECT_FALSE(gate()) << login;
  }
  // One second younger than the expired case, the login is still accepted.
  EXPECT_EQ(sign_in(now - 7199).status, AuthWord::active);
}

// Keys come out in a fixed order (status, code, message, technician, sessionExpiresAt), and an
// absent optional is written as null. The name's "<b>" comes through unescaped in the dump.
TEST(AuthStatusJson, KeepsItsKeyOrderAndWritesAbsentValuesAsNull) {
  AuthStatus active;
  active.status = AuthWord::active;
  active.technician = Technician{"Ana <b>", "ana@example.com"};
  active.session_expires_at = 1'700'007'200;
  EXPECT_EQ(auth_status_json(active).dump(),
            R"({"status":"active","code":null,"message":null,)"
            R"("technician":{"name":"Ana <b>","email":"ana@example.com"},)"
            R"("sessionExpiresAt":1700007200})");
  // A failure reply built by auth_status_reply carries no technician and no expiry.
  EXPECT_EQ(auth_status_json(auth_status_reply(AuthWord::offline, "x_y", "Sem rede.")).dump(),
            R"({"status":"offline","code":"x_y","message":"Sem rede.",)"
            R"("technician":null,"sessionExpiresAt":null})");
}

}  // namespace
}  // namespace kivo::account
