// The remote-desktop status as the pages see it. What the pairing session's end, its loops and the
// window close read of it: the state word and the session it belongs to.
#pragma once

#include <optional>
#include <string>

namespace kivo::remote {

struct RemoteSnapshot {
  // "idle", "starting", "waiting", "connected", "stopped" or "error".
  std::string state = "idle";
  // Absent when there is no remote session.
  std::optional<std::string> session_id;

  bool operator==(const RemoteSnapshot&) const = default;
};

}  // namespace kivo::remote
