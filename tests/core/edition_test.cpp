/*
 * Tests the process-wide edition cell. edition_word must give the fixed words; the cell is empty
 * until the first set_edition, which is the only call that succeeds; and among eight concurrent
 * setters exactly one wins. Each test resets the cell before and after through test_hooks, so the
 * tests do not depend on their order.
 */
#include "core/edition.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kivo::core {
namespace {

class EditionCell : public ::testing::Test {
 protected:
  void SetUp() override { test_hooks::reset_edition_for_tests(); }
  void TearDown() override { test_hooks::reset_edition_for_tests(); }
};

TEST_F(EditionCell, WordsOfTheEditions) {
  EXPECT_EQ(edition_word(Edition::technician), "technician");
  EXPECT_EQ(edition_word(Edition::client), "client");
}

TEST_F(EditionCell, EmptyUntilSetAndTheFirstValueStays) {
  EXPECT_EQ(current_edition(), std::nullopt);
  EXPECT_TRUE(set_edition(Edition::client));
  EXPECT_FALSE(set_edition(Edition::technician));
  EXPECT_FALSE(set_edition(Edition::client));
  EXPECT_EQ(current_edition(), Edition::client);
}

TEST_F(EditionCell, OneOfManyConcurrentWritersWins) {
  std::atomic<int> winners{0};
  std::vector<std::jthread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      if (set_edition(i % 2 == 0 ? Edition::technician : Edition::client)) ++winners;
    });
  }
  // Clearing the jthreads joins them, so every set_edition call has finished before winners is
  // read.
  threads.clear();
  EXPECT_EQ(winners.load(), 1);
  EXPECT_TRUE(current_edition().has_value());
}

}  // namespace
}  // namespace kivo::core
