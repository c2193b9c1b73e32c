// The pacing and adaptation rules as tables, and the acknowledgement accounting.
#include "remote/adaptive_quality.h"

#include <gtest/gtest.h>

#include "remote/frame_acks.h"
#include "remote/remote_session.h"
#include "remote_fixture.h"
#include "support/temp_platform.h"

namespace kivo::remote {
namespace {

using namespace std::chrono_literals;
// Short names keep the table rows readable.
constexpr StreamMode a = StreamMode::automatic;
constexpr StreamMode m = StreamMode::manual;

TEST(AdaptiveQuality, Budgets) {
  // The auto budget is 85% of a frame's share of the bitrate: 6000 kbps over 30 fps is 25000
  // bytes, and 85% of that is 21250; 500 kbps gives 2083 bytes and 1770; at 5 fps it gives 12500
  // and 10625.
  EXPECT_EQ(auto_frame_budget({a, 1280, 720, 30, 6000, 65}), 21250u);
  EXPECT_EQ(auto_frame_budget({a, 1280, 720, 30, 500, 65}), 1770u);
  EXPECT_EQ(auto_frame_budget({a, 1280, 720, 5, 500, 65}), 10625u);
  // 100 kbps over 30 fps would be 354 bytes, but the budget stays at 1024.
  EXPECT_EQ(auto_frame_budget({a, 1280, 720, 30, 100, 65}), 1024u);
  // The manual budget is two seconds of bitrate, 250 bytes per kbps, capped at 2097152: 500 kbps
  // gives 125000, and 100000 kbps hits the cap.
  EXPECT_EQ(frame_byte_budget({m, 1920, 1080, 30, 100000, 75}), 2097152u);
  EXPECT_EQ(frame_byte_budget({m, 1920, 1080, 30, 500, 75}), 125000u);
  EXPECT_EQ(frame_byte_budget({a, 1280, 720, 30, 6000, 65}), 21250u);
  // At 640×360 the auto frame budget no longer applies.
  EXPECT_EQ(frame_byte_budget({a, 640, 360, 30, 6000, 65}), 1500000u);
  // An automatic session clamps an estimate above the budget down to it, while a manual session
  // keeps the estimate.
  EXPECT_EQ(size_estimate({a, 1280, 720, 30, 6000, 65}, 30000), 21250u);
  EXPECT_EQ(size_estimate({m, 1280, 720, 30, 6000, 65}, 30000), 30000u);
  EXPECT_EQ(in_flight_wait_ms(0), 180u);
  EXPECT_EQ(in_flight_wait_ms(150), 230u);
  EXPECT_EQ(in_flight_wait_ms(500), 400u);
}

TEST(AdaptiveQuality, PendingAndWindow) {
  const StreamSettings auto500{a, 1280, 720, 15, 500, 65};
  const StreamSettings manual500{m, 1280, 720, 15, 500, 65};
  // With no frame pending, nothing blocks.
  EXPECT_FALSE(pending_blocks(0, 0, auto500, 1u << 30));
  EXPECT_FALSE(pending_blocks(1, 6000, auto500, 6500));  // 12500 = 200 ms at 500 kbps
  // One byte over 12500 in total blocks.
  EXPECT_TRUE(pending_blocks(1, 6000, auto500, 6501));
  // A huge pending byte count must block rather than wrap around when added.
  EXPECT_TRUE(pending_blocks(1, UINT64_MAX, auto500, 1));
  // In an automatic session a second pending frame blocks at any size; in a manual one only a
  // third does.
  EXPECT_TRUE(pending_blocks(2, 0, auto500, 0));
  EXPECT_FALSE(pending_blocks(2, 1u << 30, manual500, 1u << 30));
  EXPECT_TRUE(pending_blocks(3, 0, manual500, 0));
  // The two-second budget (500 × 250 bytes) caps the window.
  EXPECT_EQ(window_room(100000, manual500), 25000u);
  // The room never goes below zero when more than the budget is in flight.
  EXPECT_EQ(window_room(200000, manual500), 0u);
  // A frame fits when it is no larger than the room.
  EXPECT_FALSE(window_blocks(25000, manual500, 25000));
  EXPECT_TRUE(window_blocks(24999, manual500, 25000));
  // One byte short of the full 125000 budget still blocks a frame that is larger than the room.
  EXPECT_TRUE(window_blocks(124999, manual500, 1u << 30));
}

TEST(AdaptiveQuality, PressureTimers) {
  const StreamSettings e{a, 1280, 720, 15, 4000, 65};
  PressureTimers timers;
  // Congestion must last 200 ms: first seen at 1000, it is reported at 1200; a false reading at
  // 1300 restarts the count, so 1400 is not yet enough.
  EXPECT_FALSE(timers.window_congested(true, 1000));
  EXPECT_FALSE(timers.window_congested(true, 1199));
  EXPECT_TRUE(timers.window_congested(true, 1200));
  EXPECT_FALSE(timers.window_congested(false, 1300));
  EXPECT_FALSE(timers.window_congested(true, 1400));
  // Two frame intervals at 15 fps: 133.3 ms.
  EXPECT_FALSE(timers.pacing_stalled(true, 0, e));
  EXPECT_FALSE(timers.pacing_stalled(true, 133, e));
  // 134 is the first whole millisecond past 133.3.
  EXPECT_TRUE(timers.pacing_stalled(true, 134, e));
  EXPECT_FALSE(timers.pacing_stalled(false, 200, e));
}

QualityState auto_state(StreamSettings requested, StreamSettings effective) {
  QualityState state;
  state.requested = requested;
  state.effective = effective;
  return state;
}

TEST(AdaptiveQuality, DegradeTable) {
  const StreamSettings full{a, 1920, 1080, 30, 6000, 75};
  struct Case {
    const char* what;
    StreamSettings effective;
    QualitySignals signals;
    StreamSettings expected;
  };
  // In these rows the new bitrate is 80% of a figure: of the acknowledged 2000 kbps (1600), of the
  // effective 4000 when only 300 was acknowledged (3200), and of 550 held at a 500 floor;
  // resolution drops one step and quality falls by 10, down to 30.
  const Case cases[] = {
      {"congestion, acked 2000", {a, 1280, 720, 15, 4000, 65}, {true, 200, 0, 2000},
       {a, 960, 540, 15, 1600, 55}},
      {"congestion, acked 300", {a, 1280, 720, 15, 4000, 65}, {true, 200, 0, 300},
       {a, 960, 540, 15, 3200, 55}},
      {"congestion at 550 kbps", {a, 1280, 720, 15, 550, 65}, {true, 0, 0, 0},
       {a, 960, 540, 15, 500, 55}},
      {"down to 640×360", {a, 960, 540, 15, 4000, 35}, {true, 200, 0, 0},
       {a, 640, 360, 13, 3200, 30}},
      {"640×360 stays", {a, 640, 360, 5, 500, 30}, {true, 0, 0, 0}, {a, 640, 360, 5, 500, 30}},
      {"slow processing", {a, 1280, 720, 15, 4000, 65}, {false, 0, 100, 0},
       {a, 960, 540, 8, 4000, 55}},
      {"round trip above 600", {a, 1280, 720, 15, 4000, 65}, {false, 601, 0, 0},
       {a, 960, 540, 13, 3200, 55}},
      {"round trip 300 over a baseline of 150", {a, 1280, 720, 15, 4000, 65}, {false, 300, 0, 0},
       {a, 960, 540, 15, 3200, 55}},
  };
  // Every case starts from the same full request and a 150 ms round-trip baseline, and every case,
  // even the one that stays at 640×360, must leave the state unstable.
  for (const auto& c : cases) {
    QualityState state = auto_state(full, c.effective);
    state.rtt_baseline_ms = 150;
    adapt_effective_settings(state, c.signals, 10000);
    EXPECT_EQ(state.effective, c.expected) << c.what;
    EXPECT_FALSE(state.stable) << c.what;
  }
  // 240 over a baseline of 100 is no trigger (below 251); the sample becomes no new baseline.
  QualityState calm = auto_state(full, {a, 1280, 720, 15, 4000, 65});
  calm.rtt_baseline_ms = 100;
  EXPECT_FALSE(adapt_effective_settings(calm, {false, 240, 0, 0}, 10000));
  EXPECT_TRUE(calm.stable);
  EXPECT_EQ(calm.rtt_baseline_ms, 100u);
  // With no baseline set, the first sample becomes the baseline.
  QualityState first = auto_state(full, {a, 1280, 720, 15, 4000, 65});
  adapt_effective_settings(first, {false, 90, 0, 0}, 10000);
  EXPECT_EQ(first.rtt_baseline_ms, 90u);
}

TEST(AdaptiveQuality, TwoTriggersWithin500MsChangeOnce) {
  QualityState state = auto_state({a, 1920, 1080, 30, 6000, 75}, {a, 1280, 720, 15, 4000, 65});
  // The first trigger changes the settings at 10000.
  EXPECT_TRUE(adapt_effective_settings(state, {true, 0, 0, 0}, 10000));
  const StreamSettings once = state.effective;
  state.stable = true;
  // 300 ms later a second trigger changes nothing but still clears stable.
  EXPECT_FALSE(adapt_effective_settings(state, {true, 0, 0, 0}, 10300));
  EXPECT_EQ(state.effective, once);
  EXPECT_FALSE(state.stable);
  // Manual sessions never adapt.
  QualityState manual = auto_state({m, 1920, 1080, 30, 6000, 75}, {m, 1920, 1080, 30, 6000, 75});
  // Even heavy signals leave manual settings as requested.
  EXPECT_FALSE(adapt_effective_settings(manual, {true, 900, 900, 0}, 10000));
  EXPECT_EQ(manual.effective, manual.requested);
}

TEST(AdaptiveQuality, TheWholeUpgradeSequence) {
  QualityState state = auto_state({a, 1920, 1080, 30, 6000, 75}, {a, 960, 540, 15, 4000, 65});
  const QualitySignals calm{};
  std::uint64_t now = 1000;
  // The first calm call only starts the stable period.
  EXPECT_FALSE(adapt_effective_settings(state, calm, now));  // the stable period starts
  now += 7999;
  // 7999 ms later is one short of the 8000 ms of calm needed before the first step up.
  EXPECT_FALSE(adapt_effective_settings(state, calm, now));
  // Upgrades go in order: frame rate +3 together with bitrate +600 (capped at the requested 6000),
  // then quality +3 up to 75, then resolution 1280×720, 1600×900 and 1920×1080.
  const StreamSettings expected[] = {
      {a, 960, 540, 18, 4600, 65},   {a, 960, 540, 21, 5200, 65},   {a, 960, 540, 24, 5800, 65},
      {a, 960, 540, 27, 6000, 65},   {a, 960, 540, 30, 6000, 65},   {a, 960, 540, 30, 6000, 68},
      {a, 960, 540, 30, 6000, 71},   {a, 960, 540, 30, 6000, 74},   {a, 960, 540, 30, 6000, 75},
      {a, 1280, 720, 30, 6000, 75},  {a, 1600, 900, 30, 6000, 75},  {a, 1920, 1080, 30, 6000, 75},
  };
  now += 1;
  for (const auto& step : expected) {
    adapt_effective_settings(state, calm, now);
    EXPECT_EQ(state.effective, step) << now;
    // Nothing moves again before 3 s have passed.
    EXPECT_FALSE(adapt_effective_settings(state, calm, now + 2999));
    now += 3000;
  }
  // At the request nothing changes, yet the step counts as a change.
  EXPECT_FALSE(adapt_effective_settings(state, calm, now));
  // last_change_ms moves even though the settings already equal the request.
  EXPECT_EQ(state.last_change_ms, now);
}

TEST(AdaptiveQuality, EncodeFailureAndSettling) {
  QualityState state = auto_state({a, 1920, 1080, 30, 6000, 75}, {a, 1280, 720, 15, 4000, 65});
  state.stable = true;
  // An encode failure drops one resolution step and 10 quality points, leaves frame rate and
  // bitrate alone, and stamps the change time.
  degrade_after_encode_failure(state, 777);
  EXPECT_EQ(state.effective, (StreamSettings{a, 960, 540, 15, 4000, 55}));
  EXPECT_FALSE(state.stable);
  EXPECT_EQ(state.last_change_ms, 777u);
  // Settling to the quality actually encoded only lowers it: 45 sticks, and 70 is ignored.
  settle_encoded_quality(state, 45);
  EXPECT_EQ(state.effective.quality, 45);
  settle_encoded_quality(state, 70);
  EXPECT_EQ(state.effective.quality, 45);
  // Encode quality steps down by 10 and stops at 30, below which there is no step.
  EXPECT_EQ(next_encode_quality(75), 65);
  EXPECT_EQ(next_encode_quality(35), 30);
  EXPECT_EQ(next_encode_quality(31), 30);
  EXPECT_EQ(next_encode_quality(30), std::nullopt);
}

TEST(AdaptiveQuality, AcknowledgementAccounting) {
  // A manual clock makes the round-trip numbers exact.
  test_support::TempPlatform platform(test_support::TestClock::manual);
  auto& clock = platform.manual_clock();
  RemoteSession session(testing::start_params("client"),
                        std::make_shared<const RemoteServices>(default_remote_services()));
  const auto sent = clock.now();
  clock.advance(100ms);
  record_frame_ack(session, {sent, 0, 1000}, session.now_ms());
  EXPECT_EQ(session.rtt_ms.load(), 100u);
  EXPECT_EQ(session.first_ack_ms.load(), 101u);
  const auto second = clock.now();
  clock.advance(200ms);
  record_frame_ack(session, {second, 1, 1000}, session.now_ms());
  // The second sample moves the round trip a quarter of the way: 100 + (200 − 100) / 4 = 125.
  EXPECT_EQ(session.rtt_ms.load(), 125u);
  EXPECT_EQ(acked_kbps(session, session.now_ms()), 0u);  // not two seconds after the first
  // After 1800 ms more, only the second 1000 bytes fall inside two seconds: 8000 bits over 2000 ms
  // is 4 kbps.
  clock.advance(1800ms);
  // 2000 bytes acknowledged, one entry of them now older than two seconds.
  EXPECT_EQ(acked_kbps(session, session.now_ms()), 4u);
  // A full window ignores further samples.
  for (int i = 0; i < 200; ++i) record_frame_ack(session, {clock.now(), 0, 250}, session.now_ms());
  EXPECT_EQ(session.ack_window.size(), 128u);
}

}  // namespace
}  // namespace kivo::remote
