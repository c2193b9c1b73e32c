// The saved-machines client against the service double over real TLS: the sentence of each
// failure, the body limit, the revocation's confirmation rule, the readers, the joins' order and
// the exact requests.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "saved/saved_state.h"
#include "saved/service_client.h"
#include "saved_platform.h"
#include "support/patient_limits.h"
#include "support/service_double.h"
#include "test_records.h"

namespace kivo::saved {
namespace {

using kivo::test::ScriptedReply;

// The sentence expected for every failure that has no reason of its own: 404, 503, a redirect, a
// stalled reply, a body with trailing text, a body over the size limit and the failed middle call
// of a join.
constexpr std::string_view generic =
    "Não foi possível consultar as máquinas autorizadas. Verifique a internet e tente novamente.";
// Expected when a revocation reply parses as JSON but does not hold a boolean true under "ok".
constexpr std::string_view not_confirmed = "O servidor não confirmou a revogação. Tente novamente.";

// Builds a complete, valid status body whose keys keep their written order. The body-size test
// relies on its last byte being the closing brace.
std::string status_body(std::string_view id, bool revoked = false) {
  return nlohmann::ordered_json{{"id", id},      {"name", "PC"},     {"createdAt", 1},
                                {"revoked", revoked}, {"online", true}, {"busy", false}}
      .dump();
}

// The fixture constructs its members in declaration order, so `service_` exists before the
// constructor's initializer calls `state_with` and reads `service_.url()`.
class SavedServiceClient : public ::testing::Test {
 protected:
  SavedServiceClient() : state_(state_with(std::nullopt)) {}

  // Room for a loaded machine, unless a test waits for a stalled reply with a limit of its own.
  std::shared_ptr<SavedMachinesState> state_with(std::optional<std::chrono::milliseconds> total) {
    // Dereferences the creation result, so the fixture assumes it succeeds. The pinned
    // saved-machines settings get patient limits, and `total`, when given, replaces the total
    // limit.
    return *new_saved_machines_state(
        "technician",
        test_support::with_patient_limits(
            core::pinned_client_settings(core::PinnedClientKind::saved_machines), total),
        service_.url());
  }

  // For example, `path(1, "/poll")` gives "/v1/saved-machines/" followed by `saved_id(1)` and
  // "/poll".
  std::string path(unsigned index, std::string_view suffix = "") {
    return "/v1/saved-machines/" + test::saved_id(index) + std::string(suffix);
  }

  Result<ServerStatus> status_of(unsigned index) { return status_of(*state_, index); }
  // Builds the status call from the credential of that index and runs it against the given state,
  // so a test can pick the state that has the short limit.
  static Result<ServerStatus> status_of(const SavedMachinesState& state, unsigned index) {
    return saved_status_request(state, status_call(state, test::credential(index)));
  }

  test::SavedPlatform platform_;
  kivo::test::ServiceDouble service_;
  std::shared_ptr<SavedMachinesState> state_;
};

// Statuses 401, 403 and 410 share the revoked sentence, 409 has the offline or busy sentence and
// 429 the wait sentence. Every other failure, including a redirect back to the same path, falls
// back to `generic`.
TEST_F(SavedServiceClient, FailureSentences) {
  struct Case {
    ScriptedReply reply;
    std::string_view sentence;
  };
  // The double never finishes this reply, so only the client's total limit can end the request.
  auto stalled = ScriptedReply::json(200, "{}");
  stalled.stall = true;
  const Case cases[] = {
      {ScriptedReply::json(401, "{}"), "Esta autorização foi revogada ou não é válida neste Windows."},
      {ScriptedReply::json(403, "{}"), "Esta autorização foi revogada ou não é válida neste Windows."},
      {ScriptedReply::json(410, "{}"), "Esta autorização foi revogada ou não é válida neste Windows."},
      {ScriptedReply::json(409, "{}"),
       "A máquina está offline, em outro atendimento ou a solicitação expirou."},
      {ScriptedReply::json(429, "{}"), "Aguarde um momento antes de tentar novamente."},
      {ScriptedReply::json(404, "{}"), generic},
      {ScriptedReply::json(503, "{}"), generic},
      {ScriptedReply::redirect(service_.url(path(0))), generic},
      {stalled, generic},
      {ScriptedReply::json(200, status_body(test::saved_id(0)) + " x"), generic},
  };
  // A second state with a 1.5 s total limit. Only the stalled case uses it, so that case fails
  // quickly, while the other cases keep the patient limits.
  const auto short_limit = state_with(std::chrono::milliseconds(1500));
  for (const Case& c : cases) {
    // Each case is scripted on the same path just before its request.
    service_.script("GET", path(0), c.reply);
    const auto status = status_of(c.reply.stall ? *short_limit : *state_, 0);
    // The status code is streamed into the message so a failure names its case.
    ASSERT_FALSE(status) << c.reply.status;
    EXPECT_EQ(status.error().sentence(), c.sentence) << c.reply.status;
  }
  // The redirect was not followed.
  for (const auto& request : service_.requests()) EXPECT_EQ(request.path, path(0));
}

// The limit is inclusive: a body of 65536 bytes is read, and one of 65537 bytes fails with the
// generic sentence.
TEST_F(SavedServiceClient, BodyOfExactly65536BytesIsReadAndOneMoreIsNot) {
  // `padded(n)` drops the closing brace, appends a "pad" string and closes it. The prefix, plus n
  // − prefix − 2 'x' characters, plus the two closing bytes comes to exactly n bytes.
  const auto padded = [](std::size_t size) {
    std::string body = status_body(test::saved_id(0));
    const std::string prefix = body.substr(0, body.size() - 1) + ",\"pad\":\"";
    return prefix + std::string(size - prefix.size() - 2, 'x') + "\"}";
  };
  service_.script("GET", path(0), ScriptedReply::json(200, padded(65'536)));
  EXPECT_TRUE(status_of(0));
  service_.script("GET", path(0), ScriptedReply::json(200, padded(65'537)));
  EXPECT_EQ(status_of(0).error().sentence(), generic);
}

TEST_F(SavedServiceClient, ServerStatusReader) {
  const auto read = [](std::string_view text) {
    return read_server_status(nlohmann::json::parse(text));
  };
  // Unknown keys such as "extra" are ignored. A field absent from the body leaves
  // `technician_name` empty.
  const auto ok = read(R"({"id":"a","name":"n","createdAt":3,"revoked":false,"online":true,"busy":true,"extra":[1]})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->technician_name, "");
  EXPECT_TRUE(ok->busy);
  // Rejected inputs: a missing `createdAt`, a negative value, a fraction, the exponent form 1e3
  // (although it equals 1000), and a null where a boolean is required.
  for (const char* bad : {R"({"id":"a","name":"n","revoked":false,"online":true,"busy":true})",
                          R"({"id":"a","name":"n","createdAt":-1,"revoked":false,"online":true,"busy":true})",
                          R"({"id":"a","name":"n","createdAt":1.5,"revoked":false,"online":true,"busy":true})",
                          R"({"id":"a","name":"n","createdAt":1e3,"revoked":false,"online":true,"busy":true})",
                          R"({"id":"a","name":"n","createdAt":1,"revoked":false,"online":null,"busy":true})"}) {
    EXPECT_FALSE(read(bad)) << bad;
  }
  // Presence needs a boolean "revoked". An "intentId" must be a string, absent or null, and the
  // last two both give no intent. A revoked presence still carries its intent.
  EXPECT_FALSE(read_presence(nlohmann::json::parse(R"({"intentId":"x"})")));
  EXPECT_FALSE(read_presence(nlohmann::json::parse(R"({"revoked":false,"intentId":5})")));
  EXPECT_FALSE(read_presence(nlohmann::json::parse(R"({"revoked":false})"))->intent_id);
  EXPECT_FALSE(read_presence(nlohmann::json::parse(R"({"revoked":false,"intentId":null})"))->intent_id);
  EXPECT_EQ(read_presence(nlohmann::json::parse(R"({"revoked":true,"intentId":"i"})"))->intent_id, "i");
}

// Only a boolean true under "ok" confirms a revocation, and extra keys are allowed. An empty 204
// body fails with the generic sentence, while `false`, the string "true" or an array fail with
// `not_confirmed`.
TEST_F(SavedServiceClient, RevocationNeedsOkTrue) {
  auto empty = ScriptedReply::json(204, "");
  const std::pair<ScriptedReply, std::string_view> cases[] = {
      {empty, generic},
      {ScriptedReply::json(200, R"({"ok":false})"), not_confirmed},
      {ScriptedReply::json(200, R"({"ok":"true"})"), not_confirmed},
      {ScriptedReply::json(200, "[]"), not_confirmed},
  };
  for (const auto& [reply, sentence] : cases) {
    service_.script("DELETE", path(1), reply);
    const auto revoked = saved_revoke_request(*state_, test::credential(1));
    ASSERT_FALSE(revoked);
    EXPECT_EQ(revoked.error().sentence(), sentence);
  }
  service_.script("DELETE", path(1), ScriptedReply::json(200, R"({"ok":true,"more":1})"));
  EXPECT_TRUE(saved_revoke_request(*state_, test::credential(1)));
  // Checks the last request the double logged: the successful DELETE, with the bearer token the
  // test expects for `credential(1)` and no body.
  const auto last = service_.requests().back();
  EXPECT_EQ(last.method, "DELETE");
  EXPECT_EQ(last.header("Authorization"), "Bearer " + test::saved_token(2));
  EXPECT_TRUE(last.body.empty());
}

// The middle call fails with 503. The first reply is delayed 2 s and the others 1.5 s, so the
// first result arrives last.
TEST_F(SavedServiceClient, JoinKeepsOrderWhenTheMiddleCallFailsAndRunsCallsTogether) {
  for (unsigned i : {0u, 1u, 2u}) {
    auto reply = i == 1 ? ScriptedReply::json(503, "{}")
                        : ScriptedReply::json(200, status_body(test::saved_id(i)));
    // The first answers last, so the order of the results is not the order of arrival; every
    // reply waits long enough for all three calls to arrive on a loaded machine.
    reply.delay = std::chrono::milliseconds(i == 0 ? 2000 : 1500);
    service_.script("GET", path(i), reply);
  }
  std::vector<StatusCall> calls;
  for (unsigned i : {0u, 1u, 2u}) calls.push_back(status_call(*state_, test::credential(i)));
  // The results come back in the order of `calls`, not the order of arrival, and the failure keeps
  // its slot.
  const auto results = saved_status_all(*state_, std::move(calls));
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0]->id, test::saved_id(0));
  EXPECT_EQ(results[1].error().sentence(), generic);
  EXPECT_EQ(results[2]->id, test::saved_id(2));
  // A peak of three requests in flight shows that the three calls overlapped instead of running
  // one after another.
  EXPECT_EQ(service_.peak_in_flight(), 3u);
}

// A rename is a PATCH that carries the new name as JSON. A pending credential is revoked with a
// DELETE instead of being polled. A poll reply that lacks "revoked" counts as a failure with the
// generic sentence.
TEST_F(SavedServiceClient, ExactRequestsOfRenameAndPoll) {
  service_.script("PATCH", path(0), ScriptedReply::json(200, status_body(test::saved_id(0))));
  ASSERT_TRUE(saved_status_request(*state_, rename_call(*state_, test::credential(0), "Sala 2")));
  Credential pending = test::credential(2, /*pending=*/true);
  service_.script("POST", path(1, "/poll"),
                  ScriptedReply::json(200, R"({"revoked":false,"intentId":"abc"})"));
  service_.script("DELETE", path(2), ScriptedReply::json(200, R"({"ok":true})"));
  service_.script("POST", path(3, "/poll"), ScriptedReply::json(200, R"({"intentId":"abc"})"));
  std::vector<Credential> grants;
  grants.push_back(test::credential(1));
  grants.push_back(std::move(pending));
  grants.push_back(test::credential(3));
  // The `true` argument appears in each poll body as {"busy":true}, as the loop below checks.
  const auto polled = saved_poll_request(*state_, grants, true);
  ASSERT_EQ(polled.size(), 3u);
  EXPECT_EQ(polled[0].kind, GrantPollResult::Kind::polled);
  EXPECT_EQ(polled[0].presence.intent_id, "abc");
  EXPECT_EQ(polled[1].kind, GrantPollResult::Kind::revocation_confirmed);
  EXPECT_EQ(polled[2].kind, GrantPollResult::Kind::failed);
  EXPECT_EQ(polled[2].sentence, generic);

  const auto log = service_.requests();
  // Four requests: the PATCH, the poll of grant 1, the DELETE of the pending grant 2 and the poll
  // of grant 3.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].body, R"({"name":"Sala 2"})");
  EXPECT_EQ(log[0].header("Content-Type"), "application/json");
  EXPECT_EQ(log[0].header("User-Agent"), "Vimbo/0.2.22");
  for (const auto& request : log) {
    if (request.path == path(1, "/poll") || request.path == path(3, "/poll")) {
      EXPECT_EQ(request.body, R"({"busy":true})");
    }
    // The pending grant is never polled.
    EXPECT_NE(request.path, path(2, "/poll"));
  }
}

}  // namespace
}  // namespace kivo::saved
