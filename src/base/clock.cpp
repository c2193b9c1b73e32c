#include "base/clock.h"

#include <thread>

namespace kivo::base {

std::int64_t Clock::unix_seconds() const {
  const auto since = wall_now().time_since_epoch();
  if (since.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

namespace {

class SystemClock final : public Clock {
 public:
  MonoTime now() const override { return MonoClock::now(); }
  std::chrono::system_clock::time_point wall_now() const override {
    return std::chrono::system_clock::now();
  }
  void sleep_for(Duration d) override { std::this_thread::sleep_for(d); }
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace kivo::base
