/*
 * Stream pacing and automatic quality adaptation. The byte budgets use 125 bytes per second for
 * each kbps. PressureTimers turns momentary blocking into congestion only once it has lasted.
 * adapt_effective_settings lowers or restores the effective settings toward the requested ones.
 * The encode helpers step quality down after failures, never below 30.
 */
#include "remote/adaptive_quality.h"

#include <algorithm>

namespace kivo::remote {
namespace {

// The hard per-frame ceiling of 2 MiB, applied whatever the bitrate.
constexpr std::uint64_t max_frame_bytes = 2097152;

std::uint64_t rate(const StreamSettings& e) { return e.bitrate_kbps; }
std::uint64_t fps_of(const StreamSettings& e) { return std::max<std::uint64_t>(1, e.fps); }

// High means above 600 ms, or at least 251 ms and more than 100 ms above the lowest seen. With a
// 120 ms baseline, 230 is not high but 260 is.
bool rtt_high(std::uint64_t rtt, std::uint64_t baseline) {
  return rtt > 600 || (rtt >= 251 && rtt > baseline + 100);
}

void step_size_down(StreamSettings& e) {
  const std::size_t index = ladder_index(e.width, e.height);
  const auto [w, h] = ladder_size(index > 0 ? index - 1 : 0);
  e.width = w;
  e.height = h;
}

std::uint8_t lowered_quality(std::uint8_t q) {
  return static_cast<std::uint8_t>(std::max(static_cast<int>(q) - 10, 30));
}

}  // namespace

// Two seconds of bitrate in bytes: 4000 kbps gives 1,000,000.
std::uint64_t two_second_budget(const StreamSettings& e) { return rate(e) * 250; }

std::uint64_t auto_frame_budget(const StreamSettings& e) {
  // 85% of one frame's share of the bitrate, at least 1 KiB. At 4000 kbps and 30 fps this is
  // 425000 / 30 = 14166 bytes.
  return std::max<std::uint64_t>(1024, (rate(e) * 10625 / 100) / fps_of(e));
}

std::uint64_t frame_interval_ns(const StreamSettings& e) { return 1000000000 / fps_of(e); }

std::uint64_t in_flight_wait_ms(std::uint64_t baseline) {
  // baseline + 80 ms, clamped to 180..400. A baseline of 50 gives 180, and 200 gives 280.
  return std::min<std::uint64_t>(400, std::max<std::uint64_t>(180, baseline + 80));
}

bool adaptive_limits_apply(const StreamSettings& e) {
  return e.mode == StreamMode::automatic && is_offered_size(e.width, e.height);
}

std::uint64_t size_estimate(const StreamSettings& e, std::uint64_t last_frame_bytes) {
  if (!adaptive_limits_apply(e)) return last_frame_bytes;
  return std::min(last_frame_bytes, auto_frame_budget(e));
}

std::uint64_t frame_byte_budget(const StreamSettings& e) {
  const std::uint64_t budget = std::min(two_second_budget(e), max_frame_bytes);
  if (!adaptive_limits_apply(e)) return budget;
  return std::min(budget, auto_frame_budget(e));
}

// Manual mode blocks at 3 frames in flight. Automatic mode blocks at 2, or at 1 when its bytes
// plus the new frame exceed 200 ms of bitrate (rate × 25). The sum saturates instead of wrapping.
bool pending_blocks(std::size_t n, std::uint64_t pending_bytes, const StreamSettings& e,
                    std::uint64_t size) {
  if (n == 0) return false;
  if (e.mode == StreamMode::manual) return n >= 3;
  if (n >= 2) return true;
  const std::uint64_t total =
      pending_bytes > UINT64_MAX - size ? UINT64_MAX : pending_bytes + size;
  return total > rate(e) * 25;
}

std::uint64_t window_room(std::uint64_t window_sum, const StreamSettings& e) {
  const std::uint64_t budget = two_second_budget(e);
  return window_sum >= budget ? 0 : budget - window_sum;
}

bool window_blocks(std::uint64_t room, const StreamSettings& e, std::uint64_t size) {
  // A frame larger than the whole two-second budget needs only that much room, that is, an empty
  // window.
  return room < std::min(two_second_budget(e), size);
}

bool PressureTimers::window_congested(bool blocked_now, std::uint64_t now_ms) {
  if (!blocked_now) {
    window_blocked_since.reset();
    return false;
  }
  if (!window_blocked_since) window_blocked_since = now_ms;
  // True once blocking has lasted 200 ms without a break. The min treats a clock that went back as
  // no time passed.
  return now_ms - std::min(now_ms, *window_blocked_since) >= 200;
}

bool PressureTimers::pacing_stalled(bool pacing_now, std::uint64_t now_ms,
                                    const StreamSettings& e) {
  if (!pacing_now) {
    pacing_since.reset();
    return false;
  }
  if (!pacing_since) pacing_since = now_ms;
  const std::uint64_t held_ns = (now_ms - std::min(now_ms, *pacing_since)) * 1000000;
  // Stalled after the longer of two frame intervals and 120 ms. At 30 fps, 66.7 ms loses to 120
  // ms.
  return held_ns > std::max<std::uint64_t>(2 * frame_interval_ns(e), 120000000);
}

bool adapt_effective_settings(QualityState& state, const QualitySignals& s, std::uint64_t now) {
  if (state.requested.mode != StreamMode::automatic) return false;
  // The baseline is the lowest nonzero round trip seen so far.
  if (s.rtt_ms > 0 && (state.rtt_baseline_ms == 0 || state.rtt_baseline_ms > s.rtt_ms)) {
    state.rtt_baseline_ms = s.rtt_ms;
  }
  const StreamSettings before = state.effective;
  StreamSettings& e = state.effective;
  const bool high = rtt_high(s.rtt_ms, state.rtt_baseline_ms);
  // At 30 fps, processing counts as slow above 28 ms (850 / 30).
  const bool slow = s.processing_ms > 850 / fps_of(e);
  if (s.congestion || high || slow) {
    state.stable = false;
    // Degrading is rate-limited to once per 500 ms, but the stable streak is broken even when
    // skipped.
    if (now - std::min(now, state.last_change_ms) < 500) return false;
    e.quality = lowered_quality(e.quality);
    if (s.congestion || high) {
      const std::uint32_t cap = std::max<std::uint32_t>(500, e.bitrate_kbps * 4 / 5);
      // Drops to 80% of the acknowledged rate, kept within 500 and 80% of the current rate.
      // Current 4000 with 2000 acked gives min(1600, 3200) = 1600.
      e.bitrate_kbps = s.acked_kbps >= 500
                           ? std::min(std::max<std::uint32_t>(500, s.acked_kbps * 4 / 5), cap)
                           : cap;
    }
    step_size_down(e);
    if (slow) {
      const auto limit = std::clamp<std::uint64_t>(800 / s.processing_ms, 5, 30);
      e.fps = static_cast<std::uint32_t>(std::min<std::uint64_t>(e.fps, limit));
    } else if (s.rtt_ms > 600 || (e.width == 640 && e.height == 360)) {
      // Two frames less, but never below 5; a rate of 7 or less becomes 5.
      e.fps = std::max<std::uint32_t>(e.fps, 7) - 2;
    }
    state.last_change_ms = now;
    return e != before;
  }
  if (!state.stable) {
    state.stable = true;
    state.stable_since_ms = now;
  }
  // Recovery needs 8 s without trouble and 3 s since the last change. Each round raises the
  // bitrate by max(100, 10% of requested) and then only one of fps, quality or ladder step, in
  // that order.
  if (now - std::min(now, state.stable_since_ms) >= 8000 &&
      now - std::min(now, state.last_change_ms) >= 3000) {
    const StreamSettings& r = state.requested;
    e.bitrate_kbps = std::min(r.bitrate_kbps,
                              e.bitrate_kbps + std::max<std::uint32_t>(100, r.bitrate_kbps / 10));
    if (e.fps < r.fps) {
      e.fps = std::min(r.fps, e.fps + 3);
    } else if (e.quality < r.quality) {
      e.quality = static_cast<std::uint8_t>(std::min<int>(r.quality, e.quality + 3));
    } else {
      const std::size_t index = ladder_index(e.width, e.height);
      if (index < ladder_index(r.width, r.height)) {
        const auto [w, h] = ladder_size(index + 1);
        e.width = w;
        e.height = h;
      }
    }
    state.last_change_ms = now;
  }
  return e != before;
}

void degrade_after_encode_failure(QualityState& state, std::uint64_t now_ms) {
  if (state.requested.mode != StreamMode::automatic) return;
  state.effective.quality = lowered_quality(state.effective.quality);
  step_size_down(state.effective);
  state.stable = false;
  state.last_change_ms = now_ms;
}

void settle_encoded_quality(QualityState& state, std::uint8_t quality_used) {
  // Only ever lowers the effective quality, to the quality actually used but not below 30.
  state.effective.quality =
      std::min(state.effective.quality, std::max<std::uint8_t>(quality_used, 30));
}

std::optional<std::uint8_t> next_encode_quality(std::uint8_t quality) {
  // Each retry is 10 lower with a floor of 30: 35 gives 30, and 30 gives nothing.
  if (quality < 31) return std::nullopt;
  return lowered_quality(quality);
}

}  // namespace kivo::remote
