// The rules with which the customer's video sender paces itself and, in auto mode, lowers its
// effective settings under pressure and raises them again after a calm period. Pure functions
// of plain values, evaluated by the sender once per loop iteration; times are milliseconds since
// the session's start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "remote/stream_settings.h"

namespace kivo::remote {

// b × 250 bytes: twice the bit rate's bytes of one second.
std::uint64_t two_second_budget(const StreamSettings& effective);
// max(1024, (b × 10625 / 100) / f): 85 % of one frame interval's share of the bit rate.
std::uint64_t auto_frame_budget(const StreamSettings& effective);
// 1000000000 / f nanoseconds.
std::uint64_t frame_interval_ns(const StreamSettings& effective);
// min(400, max(180, baseline + 80)).
std::uint64_t in_flight_wait_ms(std::uint64_t rtt_baseline_ms);
// Auto mode at an offered size: the adaptive rules' limits apply.
bool adaptive_limits_apply(const StreamSettings& effective);

// The last frame's size, capped by the auto frame budget where it applies.
std::uint64_t size_estimate(const StreamSettings& effective, std::uint64_t last_frame_bytes);
// The hard limit of one encoded frame: min(two-second budget, 2097152), capped by the auto
// frame budget where it applies.
std::uint64_t frame_byte_budget(const StreamSettings& effective);
// With n frames pending holding pending_bytes: auto blocks at 2 frames, or at 1 when it and
// size pass 200 ms of the bit rate; manual blocks at 3.
bool pending_blocks(std::size_t n, std::uint64_t pending_bytes, const StreamSettings& effective,
                    std::uint64_t size);
// The two-second budget less what the (evicted) frame window holds, at least 0.
std::uint64_t window_room(std::uint64_t window_sum, const StreamSettings& effective);
// room < min(two-second budget, size).
bool window_blocks(std::uint64_t room, const StreamSettings& effective, std::uint64_t size);

// The signals of one iteration.
struct QualitySignals {
  bool congestion = false;  // W or A or T
  std::uint64_t rtt_ms = 0;
  std::uint64_t processing_ms = 0;
  std::uint32_t acked_kbps = 0;
};

// The sender's two timers and the congestion signals W and T they give.
struct PressureTimers {
  std::optional<std::uint64_t> window_blocked_since;
  std::optional<std::uint64_t> pacing_since;

  // W: the window has blocked the last frame's size for at least 200 ms.
  bool window_congested(bool blocked_now, std::uint64_t now_ms);
  // T: pacing has held the sender for longer than max(2 frame intervals, 120 ms).
  bool pacing_stalled(bool pacing_now, std::uint64_t now_ms, const StreamSettings& effective);
};

// One adaptation step (auto requests only): the baseline, then a degrade on congestion, a high
// round trip or slow processing at most every 500 ms, else an upgrade after 8 s of calm at most
// every 3 s. True when the effective settings changed.
bool adapt_effective_settings(QualityState& state, const QualitySignals& signals,
                              std::uint64_t now_ms);
// After an encode failure of an auto session: quality and size one step down.
void degrade_after_encode_failure(QualityState& state, std::uint64_t now_ms);
// After a successful encode: the effective quality stays at the level the encoder needed.
void settle_encoded_quality(QualityState& state, std::uint8_t quality_used);
// The next quality to try after an encode failure; nothing once below 31.
std::optional<std::uint8_t> next_encode_quality(std::uint8_t quality);

}  // namespace kivo::remote
