/*
 * Tests how `new_saved_machines_state` builds the saved-machines state for an edition word: it
 * refuses unknown words, starts empty without a store file, derives `has_active_grants` from the
 * stored entries, and fails with the store sentence on an unreadable file. Each fixture test runs
 * on its own temporary platform with a fixed user identity. The last test covers `OperationLock`
 * with a guard released on another thread.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "saved/saved_state.h"
#include "saved/store_file.h"
#include "saved_platform.h"
#include "test_records.h"

namespace kivo::saved {
namespace {

class NewSavedMachinesState : public ::testing::Test {
 protected:
  test::SavedPlatform platform_;
};

TEST_F(NewSavedMachinesState, RefusesAnUnknownEditionWord) {
  // Edition words are matched exactly, so a capital letter or a trailing space is refused as
  // surely as an unknown word.
  for (const char* word : {"", "Technician", "client ", "admin"}) {
    auto state = new_saved_machines_state(word);
    ASSERT_FALSE(state) << word;
    EXPECT_EQ(state.error().sentence(), "Edição inválida.");
  }
}

TEST_F(NewSavedMachinesState, WithoutStoreFileStartsEmptyAndIdle) {
  auto state = new_saved_machines_state("client");
  ASSERT_TRUE(state) << state.error().sentence();
  const SavedMachinesState& s = **state;
  EXPECT_EQ(s.edition, "client");
  EXPECT_EQ(s.store.schema, 1u);
  EXPECT_TRUE(s.store.entries.empty());
  EXPECT_FALSE(s.has_active_grants);
  EXPECT_FALSE(s.revocation_ended_session);
  EXPECT_FALSE(s.background_ready);
  EXPECT_FALSE(s.startup_check_started);
  // `try_lock` succeeding shows a new state starts with its operation lock free.
  EXPECT_TRUE((*state)->operation_lock.try_lock());

  // The state's client uses pinned trust, a 3 s connect limit and a 5 s total limit.
  ASSERT_TRUE(s.client);
  const core::ClientSettings& settings = s.client->settings();
  EXPECT_EQ(settings.trust, core::TrustMode::pinned);
  EXPECT_EQ(settings.user_agent, "Vimbo/0.2.22");
  EXPECT_EQ(settings.connect_timeout, std::chrono::seconds(3));
  EXPECT_EQ(settings.total_timeout, std::chrono::seconds(5));
}

// Each edition has its own store file. The client store is all pending, so it has no active
// grants. The technician store has one entry that is not pending, which is enough for active
// grants.
TEST_F(NewSavedMachinesState, ActiveGrantsCountOnlyEntriesNotPendingRevocation) {
  ASSERT_TRUE(save_saved_store("client", test::store_of(3, /*pending=*/true)));
  Store mixed = test::store_of(3, /*pending=*/true);
  mixed.entries[2].revocation_pending = false;
  ASSERT_TRUE(save_saved_store("technician", mixed));

  auto client = new_saved_machines_state("client");
  ASSERT_TRUE(client) << client.error().sentence();
  EXPECT_EQ((*client)->store.entries.size(), 3u);
  EXPECT_FALSE((*client)->has_active_grants);

  auto technician = new_saved_machines_state("technician");
  ASSERT_TRUE(technician) << technician.error().sentence();
  EXPECT_TRUE((*technician)->has_active_grants);
  EXPECT_EQ((*technician)->store.entries[2].id, mixed.entries[2].id);
}

TEST_F(NewSavedMachinesState, UnreadableStoreStopsWithTheSentence) {
  const auto path = saved_store_path("client");
  ASSERT_TRUE(path);
  std::filesystem::create_directories(path->parent_path());
  // Writes bytes at the store path that reading cannot accept, so loading fails with the store
  // sentence.
  std::ofstream(*path, std::ios::binary) << "not sealed by this user";
  auto state = new_saved_machines_state("client");
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().sentence(), "Não foi possível proteger as autorizações neste Windows.");
}

TEST(OperationLock, HasOneHolderAndItsGuardMayMoveToAnotherThread) {
  OperationLock lock;
  auto guard = lock.lock();
  EXPECT_FALSE(lock.try_lock());

  // Destroying the moved guard inside the other thread frees the lock, so the `try_lock` after
  // `join` succeeds. While `again` holds the lock, a further `try_lock` fails.
  std::thread releaser([g = std::move(guard)]() mutable { auto gone = std::move(g); });
  releaser.join();

  auto again = lock.try_lock();
  EXPECT_TRUE(again);
  EXPECT_FALSE(lock.try_lock());
}

}  // namespace
}  // namespace kivo::saved
