/*
 * Gives remote sessions the platform's clock, or the system clock when the platform has none, and
 * whole milliseconds between two monotonic instants.
 */
#include "remote/session_clock.h"

#include <chrono>

#include "platform/platform.h"

namespace kivo::remote {

base::Clock& remote_clock() {
  base::Clock* clock = platform::current().clock;
  return clock != nullptr ? *clock : base::system_clock();
}

std::uint64_t elapsed_ms(base::MonoTime since, base::MonoTime now) {
  if (now <= since) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count());
}

}  // namespace kivo::remote
