#include "base/manual_clock.h"

#include <thread>

namespace kivo::base {

namespace {

// 2024-01-01T00:00:00Z: a plausible present for rules that compare against Unix time.
constexpr std::chrono::sys_seconds default_wall{std::chrono::seconds{1'704'067'200}};
// Far from the epoch of the steady clock so that subtracting a period never underflows.
constexpr MonoTime default_mono{std::chrono::hours{24 * 365}};

Duration non_negative(Duration d) { return d < Duration::zero() ? Duration::zero() : d; }

}  // namespace

ManualClock::ManualClock() : ManualClock(default_wall) {}

ManualClock::ManualClock(std::chrono::system_clock::time_point wall)
    : mono_(default_mono), wall_(wall) {}

MonoTime ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return mono_;
}

std::chrono::system_clock::time_point ManualClock::wall_now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

void ManualClock::sleep_for(Duration d) {
  {
    std::lock_guard lock(mutex_);
    const Duration step = non_negative(d);
    mono_ += step;
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(step);
    ++sleeps_;
    slept_ += step;
  }
  // Lets the threads a test is waiting on run between the steps of a sleeping loop.
  std::this_thread::yield();
}

bool ManualClock::sleep_unless_stopped(Duration d, std::stop_token stop) {
  if (stop.stop_requested()) return false;
  sleep_for(d);
  return !stop.stop_requested();
}

void ManualClock::advance(Duration d) {
  std::lock_guard lock(mutex_);
  const Duration step = non_negative(d);
  mono_ += step;
  wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(step);
}

void ManualClock::set_wall(std::chrono::system_clock::time_point wall) {
  std::lock_guard lock(mutex_);
  wall_ = wall;
}

std::size_t ManualClock::sleep_count() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

Duration ManualClock::total_slept() const {
  std::lock_guard lock(mutex_);
  return slept_;
}

}  // namespace kivo::base
