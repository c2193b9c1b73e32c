// Time as the program sees it: a monotonic clock for periods and deadlines, Unix time for
// service times, and sleeping. Every period goes through a Clock so tests can run the long
// rules in milliseconds with ManualClock.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>

namespace kivo::base {

using MonoClock = std::chrono::steady_clock;
using MonoTime = MonoClock::time_point;
using Duration = std::chrono::nanoseconds;

class Clock {
 public:
  virtual ~Clock() = default;

  virtual MonoTime now() const = 0;
  // Wall-clock time; may lie before 1970 on a badly set machine.
  virtual std::chrono::system_clock::time_point wall_now() const = 0;
  virtual void sleep_for(Duration d) = 0;

  // Sleeps for d, waking early when a stop is requested on the token. True when the whole
  // period passed without a stop request, false when stopped. The default sleeps the whole
  // period with sleep_for and then looks at the token; the system clock wakes at once.
  virtual bool sleep_unless_stopped(Duration d, std::stop_token stop);

  // Whole Unix seconds of wall_now(), 0 when the clock is before 1970.
  std::int64_t unix_seconds() const;
};

// The real clocks of the machine.
Clock& system_clock();

}  // namespace kivo::base
