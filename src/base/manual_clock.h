// A clock that moves only when told to, so the long periods of the program run instantly in
// tests. Sleeping on it advances it by the slept period and then yields the thread, so a loop that
// sleeps between attempts spins through its schedule without waiting.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>

#include "base/clock.h"

namespace kivo::base {

class ManualClock final : public Clock {
 public:
  // Starts at 2024-01-01T00:00:00Z on the wall and at an arbitrary fixed monotonic point.
  ManualClock();
  explicit ManualClock(std::chrono::system_clock::time_point wall);

  MonoTime now() const override;
  std::chrono::system_clock::time_point wall_now() const override;
  // Advances both clocks by d (negative periods count as zero), then yields.
  void sleep_for(Duration d) override;
  // Like sleep_for, and true unless a stop was requested (before or after the advance).
  bool sleep_unless_stopped(Duration d, std::stop_token stop) override;

  // Moves both clocks forward by d without counting a sleep. Negative periods are ignored.
  void advance(Duration d);
  // Sets the wall clock only; the monotonic clock never goes back.
  void set_wall(std::chrono::system_clock::time_point wall);

  // How many times sleep_for/sleep_unless_stopped ran, and the sum of their periods.
  std::size_t sleep_count() const;
  Duration total_slept() const;

 private:
  mutable std::mutex mutex_;
  MonoTime mono_;
  std::chrono::system_clock::time_point wall_;
  std::size_t sleeps_ = 0;
  Duration slept_{0};
};

}  // namespace kivo::base
