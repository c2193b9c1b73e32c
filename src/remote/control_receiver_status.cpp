/*
 * Builds the status reply from shared session state. The two settings are read under the quality
 * lock, the bit rate under the frame-window lock, and the round trip and encode time from atomics.
 */
#include "remote/control_receiver_status.h"

#include <algorithm>
#include <mutex>

#include "remote/privacy_cover.h"
#include "remote/remote_session.h"

namespace kivo::remote {

StatusReply control_status_reply(RemoteSession& session) {
  StatusReply reply;
  {
    std::lock_guard lock(session.quality_mutex);
    reply.settings = session.quality_state.requested;
    reply.effective = session.quality_state.effective;
  }
  reply.rtt_ms = session.rtt_ms.load();
  reply.encode_ms = session.encode_ms.load();
  {
    std::lock_guard lock(session.frame_window_mutex);
    // Eviction first makes the sum cover only the last two seconds; 500000 bytes there gives 2000
    // kbps, capped at the 32-bit maximum.
    session.frame_window.evict(session.now_ms());
    // Bytes over two seconds to kilobits a second: × 8 / 2000.
    reply.bitrate_kbps = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(session.frame_window.sum() / 250, 4294967295u));
  }
  reply.privacy_enabled = cover_active();
  return reply;
}

}  // namespace kivo::remote
