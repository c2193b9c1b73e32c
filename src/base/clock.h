// Time as the program sees it: a monotonic clock for periods and deadlines, Unix time for
// service times, and sleeping. Every period goes through a Clock so tests can run the long
// rules in milliseconds with ManualClock.
#pragma once

#include <chrono>
#include <cstdint>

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

  // Whole Unix seconds of wall_now(), 0 when the clock is before 1970.
  std::int64_t unix_seconds() const;
};

// The real clocks of the machine.
Clock& system_clock();

}  // namespace kivo::base
