// The customer's accounting of acknowledged frames: the smoothed round trip, the first
// acknowledgement and the acknowledged throughput of the last two seconds.
#pragma once

#include <cstdint>

#include "remote/byte_window.h"

namespace kivo::remote {

struct RemoteSession;

// Called with the pending frame just removed for its acknowledgement.
void record_frame_ack(RemoteSession& session, const PendingFrame& frame, std::uint64_t now_ms);
// Kilobits a second acknowledged over the last two seconds; 0 until two seconds after the
// first acknowledgement.
std::uint32_t acked_kbps(RemoteSession& session, std::uint64_t now_ms);

}  // namespace kivo::remote
