// The state of the technician's viewer window (label "remote-viewer"): the pairing session the
// open viewer belongs to, the lock that lets one opening run at a time, and whether its page has
// reported ready. Registered once at start-up; the commands receive it under the name "viewer".
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "base/handoff_lock.h"

namespace kivo::remote {

struct ViewerWindowState {
  // Held only for a comparison or a replacement, never across a wait or a window operation.
  std::mutex mutex;
  std::optional<std::string> session_id;

  // open_remote_window calls run one at a time; its holder may move between threads.
  base::HandoffLock<> open_lock;

  // True once the page of the current viewer window reported ready.
  std::atomic<bool> ready{false};
};

}  // namespace kivo::remote
