// The technician's check of the customer's control replies on a session record: ids outside
// what the session issued, answers to older requests, settings that contradict the request,
// the metrics' and privacy error's bounds.
#include "remote/control_replies.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "remote/remote_session.h"
#include "remote_fixture.h"
#include "support/temp_platform.h"

namespace kivo::remote {
namespace {

// The shorthands `a` and `m` keep the settings literals short. `requested` and `derived` are the
// pair SetUp stores as the session's requested and effective settings. The refusal cases compare
// against them to show that a rejected reply changed nothing.
constexpr StreamMode a = StreamMode::automatic;
constexpr StreamMode m = StreamMode::manual;
const StreamSettings requested{a, 1920, 1080, 30, 6000, 75};
const StreamSettings derived{a, 1280, 720, 15, 4000, 65};

class ControlReplies : public ::testing::Test {
 protected:
  void SetUp() override {
    // With this counter, 0 and 6 fall just outside the issued range, and UINT64_MAX is far outside
    // it. Ids 3, 4 and 5 count as requests the session really sent.
    session->next_request_id.store(6);  // ids 1..5 issued
    session->quality_state.requested = requested;
    session->quality_state.effective = derived;
  }

  // Folds apply_control_reply's result into one string: "ok" on success, otherwise the error's
  // sentence. Each expectation can then compare a single value whether the reply passed or failed.
  std::string outcome(const ControlReply& reply) {
    const auto applied = apply_control_reply(*session, reply);
    return applied ? "ok" : applied.error().sentence();
  }

  test_support::TempPlatform platform;
  std::shared_ptr<RemoteSession> session = std::make_shared<RemoteSession>(
      testing::start_params("technician", testing::session_a, true),
      std::make_shared<const RemoteServices>(default_remote_services()));
};

TEST_F(ControlReplies, IdsNeverIssuedAreRefusedWithTheirKindsSentence) {
  const std::string barrier = "Confirmação de sincronização desconhecida.";
  const std::string configure = "Confirmação de configuração desconhecida.";
  const std::string privacy = "Confirmação de privacidade desconhecida.";
  // Each unissued id is tried with all three reply kinds, and each kind must fail with its own
  // sentence rather than a shared one.
  for (const std::uint64_t id : {std::uint64_t{0}, std::uint64_t{6}, UINT64_MAX}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(outcome(BarrierReply{id}), barrier);
    EXPECT_EQ(outcome(ConfiguredReply{id, requested, derived}), configure);
    EXPECT_EQ(outcome(PrivacyReply{id, true, true, std::nullopt}), privacy);
  }
  // Every PrivacyReply above carried true for both flags, so privacy still being off shows that no
  // refused reply touched the session.
  EXPECT_FALSE(session->privacy_enabled.load());
}

TEST_F(ControlReplies, ABarrierIsAcknowledgedOnlyWhilePending) {
  EXPECT_EQ(outcome(BarrierReply{3}), "ok");  // issued, not awaited
  EXPECT_EQ(session->acked_barrier_id.load(), 0u);
  // With barrier 4 pending, an answer to 3 is still accepted but leaves the pending id alone. Only
  // the matching id 4 moves into acked_barrier_id and clears the pending id to 0.
  session->pending_barrier_id.store(4);
  EXPECT_EQ(outcome(BarrierReply{3}), "ok");
  EXPECT_EQ(session->pending_barrier_id.load(), 4u);
  EXPECT_EQ(outcome(BarrierReply{4}), "ok");
  EXPECT_EQ(session->acked_barrier_id.load(), 4u);
  EXPECT_EQ(session->pending_barrier_id.load(), 0u);
}

TEST_F(ControlReplies, AConfiguredReplyCountsOnlyForThePendingIdAndItsExactSettings) {
  // Id 5 is the configure that every later reply answers. It stays pending until a reply that
  // passes all the checks arrives.
  session->pending_configure_id.store(5);
  // An older configure's answer is ignored, whatever it says.
  EXPECT_EQ(outcome(ConfiguredReply{4, {m, 960, 540, 5, 500, 30}, {m, 960, 540, 5, 500, 30}}),
            "ok");
  EXPECT_EQ(session->pending_configure_id.load(), 5u);
  EXPECT_EQ(session->quality_state.requested, requested);

  struct Case {
    StreamSettings settings;
    StreamSettings effective;
    std::string expected;
  };
  // Each copy of `requested` differs in a single field: quality 74 instead of 75, or manual
  // instead of automatic mode. A configured reply's settings must equal the requested settings
  // exactly, so both are refused as incompatible.
  StreamSettings other_quality = requested;
  other_quality.quality = 74;
  StreamSettings other_mode = requested;
  other_mode.mode = m;
  // The last two cases keep the settings exact and vary only the effective profile's last field.
  // 80 exceeds the requested 75 and is refused as outside the request. 20 gets
  // invalid_profile_sentence instead.
  const Case cases[] = {
      {other_quality, derived, "Confirmação de configuração remota incompatível."},
      {other_mode, derived, "Confirmação de configuração remota incompatível."},
      {requested, {a, 1280, 720, 15, 4000, 80}, "Perfil remoto aplicado fora dos limites solicitados."},
      {requested, {a, 1280, 720, 15, 4000, 20}, std::string(invalid_profile_sentence)},
  };
  // After each refusal the pending id must still be 5 and the effective settings still `derived`.
  // A bad answer neither closes the configure nor stores its profile.
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(ConfiguredReply{5, c.settings, c.effective}), c.expected);
    EXPECT_EQ(session->pending_configure_id.load(), 5u);
    EXPECT_EQ(session->quality_state.effective, derived);
  }

  // Every value here is below the requested one (960 < 1920, 540 < 1080, 10 < 30, 2000 < 6000, 50
  // < 75). So the reply is accepted, the pending id clears and `lowered` becomes the effective
  // settings.
  const StreamSettings lowered{a, 960, 540, 10, 2000, 50};
  EXPECT_EQ(outcome(ConfiguredReply{5, requested, lowered}), "ok");
  EXPECT_EQ(session->pending_configure_id.load(), 0u);
  EXPECT_EQ(session->quality_state.effective, lowered);
  EXPECT_FALSE(remote_snapshot(*session).configuration_pending);
}

// Builds a status reply that echoes `requested` and `derived` with the given metrics. The trailing
// true is what leaves privacy_enabled set at the end of the test below.
StatusReply status(std::uint64_t rtt, std::uint64_t encode, std::uint32_t kbps) {
  return {requested, derived, rtt, encode, kbps, true};
}

TEST_F(ControlReplies, AStatusReplysMetricsAndProfilesHaveTheirBounds) {
  struct Case {
    StatusReply reply;
    std::string expected;
  };
  // small_effective lowers only the effective profile and is accepted. small_requested also asks
  // for that same profile and is refused, so a profile accepted as an effective result is not
  // thereby accepted as a request.
  StatusReply small_effective = status(1, 1, 1);
  small_effective.effective = {a, 640, 360, 5, 500, 30};
  StatusReply small_requested = small_effective;
  small_requested.settings = small_effective.effective;
  // The 800 by 600 effective profile is refused as invalid. `above` reports an effective profile
  // larger than its own 1280-wide request and is refused as outside the requested limits.
  StatusReply odd_size = status(1, 1, 1);
  odd_size.effective = {a, 800, 600, 15, 4000, 65};
  StatusReply above = status(1, 1, 1);
  above.effective = {a, 1920, 1080, 30, 6000, 75};
  above.settings = {a, 1280, 720, 30, 6000, 75};
  const std::string bounds = "Métricas remotas fora dos limites.";
  // The first four cases set the metric bounds: 60000, 60000 and 100000 are the largest values
  // accepted. One more in any single metric gives the bounds sentence.
  const Case cases[] = {
      {status(60000, 60000, 100000), "ok"},
      {status(60001, 0, 0), bounds},
      {status(0, 60001, 0), bounds},
      {status(0, 0, 100001), bounds},
      {small_effective, "ok"},
      {small_requested, std::string(invalid_profile_sentence)},
      {odd_size, std::string(invalid_profile_sentence)},
      {above, "Perfil remoto aplicado fora dos limites solicitados."},
  };
  for (const auto& c : cases) {
    // rtt_ms is reset to 7 before each case. A refused reply must leave it at 7, while an accepted
    // one overwrites it and the effective settings with the reply's values.
    session->rtt_ms.store(7);
    EXPECT_EQ(outcome(c.reply), c.expected);
    if (c.expected == "ok") {
      EXPECT_EQ(session->rtt_ms.load(), c.reply.rtt_ms);
      EXPECT_EQ(session->quality_state.effective, c.reply.effective);
    } else {
      EXPECT_EQ(session->rtt_ms.load(), 7u);
    }
  }
  // The bitrate ends at 1 because small_effective, built with status(1, 1, 1), is the last
  // accepted case. The three refused cases after it did not overwrite it.
  EXPECT_EQ(session->reported_bitrate_kbps.load(), 1u);
  EXPECT_TRUE(session->privacy_enabled.load());
}

TEST_F(ControlReplies, WhileAConfigureIsPendingAStatusLeavesTheSettingsAlone) {
  // While a configure is pending, a status reply still updates the metrics and privacy, but both
  // settings keep SetUp's values. Once the pending id is 0, the same reply replaces the requested
  // settings.
  session->pending_configure_id.store(5);
  StatusReply reply{{a, 960, 540, 10, 2000, 50}, {a, 960, 540, 10, 1333, 50}, 42, 9, 1200, true};
  EXPECT_EQ(outcome(reply), "ok");
  EXPECT_EQ(session->quality_state.requested, requested);
  EXPECT_EQ(session->quality_state.effective, derived);
  EXPECT_EQ(session->rtt_ms.load(), 42u);
  EXPECT_EQ(session->encode_ms.load(), 9u);
  EXPECT_EQ(session->reported_bitrate_kbps.load(), 1200u);
  EXPECT_TRUE(session->privacy_enabled.load());
  session->pending_configure_id.store(0);
  EXPECT_EQ(outcome(reply), "ok");
  EXPECT_EQ(session->quality_state.requested, reply.settings);
}

TEST_F(ControlReplies, APrivacyReplysErrorIsShortPrintableTextAndExplainsAnyMismatch) {
  const std::string invalid = "Confirmação de privacidade inválida.";
  // These two stores make an outstanding privacy request 5 for every case below to answer. When
  // the reply's two flags differ, an error text is required, so both mismatched replies without
  // one are refused. The text is also refused above 256 bytes, or with a newline, DEL or the C1
  // control sequence.
  session->pending_privacy_id.store(5);
  session->privacy_pending.store(true);
  struct Case {
    PrivacyReply reply;
    std::string expected;
  };
  const Case cases[] = {
      {{5, true, false, std::nullopt}, invalid},
      {{5, false, true, std::nullopt}, invalid},
      {{5, true, false, std::string(257, 'a')}, invalid},
      {{5, true, false, "linha\ncortada"}, invalid},
      {{5, true, false, "apagar\x7f"}, invalid},
      {{5, true, false, "controle \xc2\x85 C1"}, invalid},
      {{5, true, false, "acentuação \xc2\xa0 fica"}, "ok"},
      {{5, true, false, std::string(256, 'a')}, "ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(c.reply), c.expected) << c.reply.error.value_or("(none)");
  }
  // The 256-byte text is the last accepted answer, so it stays as privacy_error and nothing is
  // pending.
  EXPECT_FALSE(session->privacy_pending.load());
  EXPECT_EQ(session->privacy_error, std::string(256, 'a'));

  // An older request's answer sets the state and drops its text.
  session->privacy_pending.store(true);
  EXPECT_EQ(outcome(PrivacyReply{3, true, true, "antigo"}), "ok");
  EXPECT_TRUE(session->privacy_enabled.load());
  EXPECT_TRUE(session->privacy_pending.load());
  EXPECT_EQ(session->privacy_error, std::string(256, 'a'));
  // A matching answer with both flags false and no text clears pending and replaces the old error
  // with nullopt. A reply that carries no text therefore stores none.
  EXPECT_EQ(outcome(PrivacyReply{5, false, false, std::nullopt}), "ok");
  EXPECT_FALSE(session->privacy_enabled.load());
  EXPECT_FALSE(session->privacy_pending.load());
  EXPECT_EQ(session->privacy_error, std::nullopt);
}

}  // namespace
}  // namespace kivo::remote
