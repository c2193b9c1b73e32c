// The remote-desktop status as the pages see it. What the pairing session's end, its loops and the
// window close read of it: the state word and the session it belongs to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kivo::remote {

struct RemoteSnapshot {
  // "idle", "starting", "waiting", "connected", "stopped" or "error".
  std::string state = "idle";
  // Absent when there is no remote session.
  std::optional<std::string> session_id;
  // The technician has control, and frames were sent so far (the grant of saved access reads
  // both).
  bool control_enabled = false;
  std::uint64_t frames = 0;

  bool operator==(const RemoteSnapshot&) const = default;
};

}  // namespace kivo::remote
