/*
 * Checks the clock interface and its manual test double. For the system clock,
 * sleep_unless_stopped returns false when its token is stopped, whether before or during the
 * sleep, and true when the sleep runs to its end. ManualClock moves only when told. advance and
 * sleep_for move its monotonic and wall readings together, while set_wall moves only the wall
 * reading. Its monotonic reading must never go backwards while another thread is sleeping on it.
 */
#include "base/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/manual_clock.h"

namespace kivo::base {
namespace {

using namespace std::chrono_literals;

TEST(SystemClock, UnixSecondsIsAfter2020) {
  EXPECT_GT(system_clock().unix_seconds(), 1'577'836'800);
}

TEST(SystemClock, StopWakesASleeper) {
  std::stop_source stop;
  std::atomic<bool> slept_whole{true};
  // The stop may come before or after the thread starts sleeping, and in both cases the call must
  // return false rather than sleep the hour.
  std::thread sleeper([&] { slept_whole = system_clock().sleep_unless_stopped(1h, stop.get_token()); });
  stop.request_stop();
  sleeper.join();  // returns long before the hour: the stop wakes the sleeper
  EXPECT_FALSE(slept_whole);
  // A token that is already stopped returns false at once, and a zero sleep with a default,
  // never-stopped token returns true.
  EXPECT_FALSE(system_clock().sleep_unless_stopped(1h, stop.get_token()));
  EXPECT_TRUE(system_clock().sleep_unless_stopped(0s, std::stop_token()));
}

TEST(ManualClock, MovesOnlyWhenTold) {
  ManualClock clock;
  const auto start = clock.now();
  const auto wall = clock.wall_now();
  EXPECT_EQ(clock.unix_seconds(), 1'704'067'200);

  clock.advance(90s);
  EXPECT_EQ(clock.now() - start, 90s);
  EXPECT_EQ(clock.wall_now() - wall, 90s);
  EXPECT_EQ(clock.sleep_count(), 0u);

  clock.sleep_for(7200s);
  // A negative duration still counts as a sleep in sleep_count but adds nothing to now or to
  // total_slept, so the count is 2 while the slept total stays 7200s.
  clock.sleep_for(-5s);  // nothing
  EXPECT_EQ(clock.now() - start, 90s + 7200s);
  EXPECT_EQ(clock.sleep_count(), 2u);
  EXPECT_EQ(clock.total_slept(), 7200s);

  clock.set_wall(std::chrono::system_clock::time_point(-10s));
  // Wall times before the epoch are reported as 0 rather than as a negative number of seconds.
  EXPECT_EQ(clock.unix_seconds(), 0);  // before 1970 counts as 0
  EXPECT_EQ(clock.now() - start, 90s + 7200s);  // the monotonic clock is untouched
}

TEST(ManualClock, SleepUnlessStoppedAdvancesUntilStopped) {
  ManualClock clock;
  std::stop_source stop;
  // True means the whole 30 s passed. After the stop the call returns false and adds nothing, so
  // total_slept stays at 30s.
  EXPECT_TRUE(clock.sleep_unless_stopped(30s, stop.get_token()));
  stop.request_stop();
  EXPECT_FALSE(clock.sleep_unless_stopped(30s, stop.get_token()));
  EXPECT_EQ(clock.total_slept(), 30s);
}

TEST(ManualClock, ReadableWhileAnotherThreadSleeps) {
  ManualClock clock;
  const auto start = clock.now();
  std::thread sleeper([&] {
    for (int i = 0; i < 1000; ++i) clock.sleep_for(1s);
  });
  auto last = start;
  // Reads now in a busy loop while the sleeper advances the clock, and checks that each reading is
  // at least the one before it.
  while (clock.sleep_count() < 1000) {
    const auto now = clock.now();
    EXPECT_GE(now, last);
    last = now;
  }
  sleeper.join();
  // After 1000 one-second sleeps the monotonic clock has moved exactly 1000s.
  EXPECT_EQ(clock.now() - start, 1000s);
}

}  // namespace
}  // namespace kivo::base
