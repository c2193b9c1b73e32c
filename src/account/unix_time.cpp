/*
 * Reads Unix seconds and monotonic time from the platform's installed clock, or from the system
 * clock when none is installed.
 */
#include "account/unix_time.h"

#include "platform/platform.h"

namespace kivo::account {

const base::Clock& account_clock() {
  const base::Clock* clock = platform::current().clock;
  return clock != nullptr ? *clock : base::system_clock();
}

std::int64_t unix_now() { return account_clock().unix_seconds(); }

base::MonoTime mono_now() { return account_clock().now(); }

}  // namespace kivo::account
