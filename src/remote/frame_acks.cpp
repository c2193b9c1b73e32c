#include "remote/frame_acks.h"

#include <algorithm>

#include "remote/adaptive_quality.h"
#include "remote/remote_session.h"
#include "remote/session_clock.h"

namespace kivo::remote {

void record_frame_ack(RemoteSession& session, const PendingFrame& frame, std::uint64_t now_ms) {
  const std::uint64_t sample =
      std::min<std::uint64_t>(elapsed_ms(frame.sent_at, remote_clock().now()), 60000);
  std::uint64_t unset = 0;
  session.first_ack_ms.compare_exchange_strong(unset, now_ms + 1);
  {
    std::lock_guard lock(session.ack_window_mutex);
    session.ack_window.evict(now_ms);
    (void)session.ack_window.append(now_ms, frame.bytes);
  }
  std::uint64_t baseline = 0;
  {
    std::lock_guard lock(session.quality_mutex);
    baseline = session.quality_state.rtt_baseline_ms;
  }
  if (sample > in_flight_wait_ms(baseline)) session.late_acks.fetch_add(1);
  const std::uint64_t previous = session.rtt_ms.load();
  session.rtt_ms.store(previous == 0 ? sample : (sample + 3 * previous) / 4);
}

std::uint32_t acked_kbps(RemoteSession& session, std::uint64_t now_ms) {
  const std::uint64_t first = session.first_ack_ms.load();
  if (first == 0 || now_ms - std::min(now_ms, first - 1) < 2000) return 0;
  std::lock_guard lock(session.ack_window_mutex);
  session.ack_window.evict(now_ms);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(session.ack_window.sum() / 250,
                                                            4294967295u));
}

}  // namespace kivo::remote
