#include "base/clock.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace kivo::base {

std::int64_t Clock::unix_seconds() const {
  const auto since = wall_now().time_since_epoch();
  if (since.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

bool Clock::sleep_unless_stopped(Duration d, std::stop_token stop) {
  if (stop.stop_requested()) return false;
  sleep_for(d);
  return !stop.stop_requested();
}

namespace {

class SystemClock final : public Clock {
 public:
  MonoTime now() const override { return MonoClock::now(); }
  std::chrono::system_clock::time_point wall_now() const override {
    return std::chrono::system_clock::now();
  }
  void sleep_for(Duration d) override { std::this_thread::sleep_for(d); }

  // Waits on a private condition that only the stop request signals, so a stop wakes the
  // sleeper at once instead of after the period.
  bool sleep_unless_stopped(Duration d, std::stop_token stop) override {
    std::mutex mutex;
    std::condition_variable_any never_notified;
    std::unique_lock lock(mutex);
    static_cast<void>(never_notified.wait_for(lock, stop, d, [] { return false; }));
    return !stop.stop_requested();
  }
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace kivo::base
