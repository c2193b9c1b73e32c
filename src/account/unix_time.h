// The account's readings of the installed platform clock, and saturating arithmetic on Unix
// seconds.
#pragma once

#include <cstdint>
#include <limits>

#include "base/clock.h"

namespace kivo::account {

// The installed platform clock (the system clock when none is installed).
const base::Clock& account_clock();

// Whole Unix seconds of the installed clock, 0 when it reads before 1970.
std::int64_t unix_now();
base::MonoTime mono_now();

constexpr std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

constexpr std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

}  // namespace kivo::account
