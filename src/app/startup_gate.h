// The shell's two states of the main window: whether the client's main window stays hidden in
// the notification area, and the start-up watch of the main page's current load.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace kivo::app {

// True while the client's main window is to stay hidden (resident in the notification area).
// Read without a lock.
struct ResidentMode {
  std::atomic<bool> hidden{false};
};

// One watch per page load of "main": the generation of the latest load, whether its page
// reported ready and whether the fallback panel fired. Locked only for these field updates,
// never across a window operation.
struct StartupGate {
  std::mutex mutex;
  std::uint64_t generation = 0;
  bool ready = false;
  bool fired = false;
};

}  // namespace kivo::app
