#include "base/clock.h"

#include <gtest/gtest.h>

namespace kivo::base {
namespace {

TEST(SystemClock, UnixSecondsIsAfter2020) {
  EXPECT_GT(system_clock().unix_seconds(), 1'577'836'800);
}

}  // namespace
}  // namespace kivo::base
