// The store operations of the saved-machines state against the real protected file: each change
// saves and swaps, a refused or failed change leaves memory, file and the active-grant flag as
// they were, and a holder that leaves the store lock by an exception breaks it for good.
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "commands/saved_grant_view.h"
#include "pairing/pairing_state.h"
#include "pairing/saved_bookkeeping.h"
#include "saved/saved_state.h"
#include "saved/store_file.h"
#include "saved/store_operations.h"
#include "saved_platform.h"
#include "test_records.h"

namespace kivo::saved {
namespace {

namespace fs = std::filesystem;

// Sentence for refusals by the store layer itself: link, lock, write and name-rule failures all
// give it.
constexpr std::string_view store_sentence =
    "Não foi possível proteger as autorizações neste Windows.";
// Sentence for a change that meets a revocation-pending entry, or an id already saved with another
// token.
constexpr std::string_view revoked_locally =
    "A autorização local foi revogada. Crie um novo atendimento.";

// Whole file as raw bytes; compared before and after a change to tell whether it was written.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class StoreOperations : public ::testing::Test {
 protected:
  // A client state whose store holds store_of(count) (entry pending where asked).
  void start(unsigned count, std::initializer_list<unsigned> pending = {}) {
    Store store = test::store_of(count);
    for (unsigned i : pending) store.entries[i].revocation_pending = true;
    // Saved before the state is built, so the state loads its entries from the real protected
    // file.
    ASSERT_TRUE(save_saved_store("client", store));
    auto built = new_saved_machines_state("client");
    ASSERT_TRUE(built) << built.error().sentence();
    state_ = *built;
  }

  fs::path file() const { return *saved_store_path("client"); }
  std::string file_bytes() const { return read_file(file()); }
  Store stored() const { return *load_saved_store("client"); }

  // Reads the state's in-memory snapshot, not the file, so tests can check that memory and disk
  // agree.
  std::vector<std::string> ids_in_memory() {
    std::vector<std::string> ids;
    const auto snapshot = saved_store_snapshot(*state_);
    for (const auto& entry : *snapshot) ids.push_back(entry.id);
    return ids;
  }

  test::SavedPlatform platform_;
  std::shared_ptr<SavedMachinesState> state_;
};

// Each case starts from a fresh product folder and a store of count entries, applies one change,
// and checks the sentence, whether the file bytes changed, and the entry count in memory and on
// disk.
TEST_F(StoreOperations, ChangesAndTheirEffectsOnFileAndFlag) {
  struct Case {
    const char* name;
    unsigned count;
    std::function<Result<void>(SavedMachinesState&)> change;
    std::optional<std::string_view> sentence;  // none: success
    bool writes;
    std::size_t entries_after;
  };
  const auto renamed = [](SavedMachinesState& s) {
    Credential c = test::credential(1);
    c.name = "Novo nome";
    c.created_at = 5;
    return upsert_saved_entry(s, std::move(c));
  };
  // The table expects removing an unknown id to rewrite the file, while refusals and a merge
  // differing only in createdAt leave it untouched; with 16 entries a seventeenth is refused.
  const Case cases[] = {
      {"seventeenth entry", 16, [](auto& s) { return upsert_saved_entry(s, test::credential(40)); },
       "Limite de máquinas salvas atingido.", false, 16},
      {"upsert same token new name", 2, renamed, std::nullopt, true, 2},
      {"upsert other token", 2,
       [](auto& s) {
         Credential c = test::credential(1);
         c.token = base::Secret::from(test::saved_token(99));
         return upsert_saved_entry(s, std::move(c));
       },
       revoked_locally, false, 2},
      {"merge identical but createdAt", 2,
       [](auto& s) {
         Credential c = test::credential(1);
         c.created_at = 1;
         return merge_service_credential(s, std::move(c));
       },
       std::nullopt, false, 2},
      {"merge new name", 2,
       [](auto& s) {
         Credential c = test::credential(1);
         c.technician_name = "Outro";
         return merge_service_credential(s, std::move(c));
       },
       std::nullopt, true, 2},
      {"merge new id", 2, [](auto& s) { return merge_service_credential(s, test::credential(5)); },
       std::nullopt, true, 3},
      {"remove unknown id", 2, [](auto& s) { return mutate_saved_store(s, test::saved_id(9)); },
       std::nullopt, true, 2},
      {"remove known id", 2, [](auto& s) { return mutate_saved_store(s, test::saved_id(0)); },
       std::nullopt, true, 1},
      {"mark unknown id", 2,
       [](auto& s) { return mark_revocation_pending(s, test::saved_id(9)); },
       "Autorização não encontrada.", false, 2},
      {"rename with a name the rule refuses", 2,
       [](auto& s) { return rename_saved_entry(s, test::saved_id(0), " dois  espaços"); },
       store_sentence, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the whole product folder keeps one case's file from reaching the next.
    fs::remove_all(platform_.local_app_data() / "KivoUSB");
    start(c.count);
    const std::string before = file_bytes();
    const auto result = c.change(*state_);
    if (c.sentence) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().sentence(), *c.sentence);
    } else {
      ASSERT_TRUE(result) << result.error().sentence();
    }
    EXPECT_EQ(file_bytes() != before, c.writes);
    EXPECT_EQ(ids_in_memory().size(), c.entries_after);
    EXPECT_EQ(stored().entries.size(), c.entries_after);
  }
}

TEST_F(StoreOperations, UpsertKeepsCreatedAtAndLastSeenAndRefusesPendingEntry) {
  Store store = test::store_of(2);
  store.entries[0].last_seen = 77;
  store.entries[1].revocation_pending = true;
  ASSERT_TRUE(save_saved_store("client", store));
  state_ = *new_saved_machines_state("client");

  Credential c = test::credential(0);
  c.name = "Outro nome";
  c.created_at = 1;
  c.last_seen = 5;
  // Upsert of entry 0: the stored created_at and last_seen (77) win over the incoming 1 and 5;
  // only the name changes.
  ASSERT_TRUE(upsert_saved_entry(*state_, std::move(c)));
  const Store after = stored();
  EXPECT_EQ(after.entries[0].name, "Outro nome");
  EXPECT_EQ(after.entries[0].created_at, test::credential(0).created_at);
  EXPECT_EQ(after.entries[0].last_seen, 77u);

  // Entry 1 is pending, so both upsert and merge refuse it with the local revocation sentence.
  EXPECT_EQ(upsert_saved_entry(*state_, test::credential(1)).error().sentence(), revoked_locally);
  EXPECT_EQ(merge_service_credential(*state_, test::credential(1)).error().sentence(),
            revoked_locally);
}

TEST_F(StoreOperations, MarkingTheOnlyActiveEntryClearsTheFlag) {
  // has_active_grants is expected true while any entry is not pending; entry 1 starts pending, so
  // marking entry 0 leaves none and clears the flag.
  start(2, {1});
  EXPECT_TRUE(state_->has_active_grants);
  ASSERT_TRUE(mark_revocation_pending(*state_, test::saved_id(0)));
  EXPECT_FALSE(state_->has_active_grants);
  EXPECT_TRUE(stored().entries[0].revocation_pending);
}

TEST_F(StoreOperations, ReadsAndFilters) {
  start(3, {1});
  // A pending entry is reported as not authorized and an uppercase id as an invalid machine, each
  // with its own sentence.
  EXPECT_EQ(find_saved_entry(*state_, test::saved_id(1)).error().sentence(),
            "Esta máquina não está autorizada neste Windows.");
  std::string upper = test::saved_id(0);
  upper[0] = 'A';
  EXPECT_EQ(find_saved_entry(*state_, upper).error().sentence(), "Máquina inválida.");
  EXPECT_EQ(find_saved_entry(*state_, test::saved_id(2))->name, "Computador 2");
  EXPECT_FALSE(saved_entry_exists(*state_, test::saved_id(1)));
  EXPECT_TRUE(saved_entry_exists(*state_, test::saved_id(0)));

  // take_entry_by_id still finds the pending entry while find_entry_by_id and active_entries skip
  // it; active_entries keeps store order, so id 2 comes second.
  EXPECT_TRUE(take_entry_by_id(*saved_store_snapshot(*state_), test::saved_id(1)));
  EXPECT_FALSE(find_entry_by_id(*saved_store_snapshot(*state_), test::saved_id(1)));
  EXPECT_EQ(pending_revocation_entries(*saved_store_snapshot(*state_)).size(), 1u);
  const auto active = active_entries(*saved_store_snapshot(*state_));
  ASSERT_EQ(active.size(), 2u);
  EXPECT_EQ(active[1].id, test::saved_id(2));
}

TEST_F(StoreOperations, GrantViewFollowsTheBoundSessionAndTheBackgroundFlag) {
  start(2, {1});
  pairing::PairingState pairing;
  pairing::set_session_saved_id(pairing, test::saved_id(0));
  const auto entries = *saved_store_snapshot(*state_);
  // The session is bound to entry 0, so its view is the current session; its message goes once
  // background_ready is set, while the pending entry keeps one.
  const auto current = grant_view(*state_, entries[0], pairing);
  EXPECT_TRUE(current.current_session);
  EXPECT_TRUE(current.message.has_value());
  state_->background_ready = true;
  EXPECT_FALSE(grant_view(*state_, entries[0], pairing).message.has_value());
  const auto pending = grant_view(*state_, entries[1], pairing);
  EXPECT_FALSE(pending.current_session);
  EXPECT_TRUE(pending.revocation_pending);
  EXPECT_TRUE(pending.message.has_value());
}

TEST_F(StoreOperations, SaveRefusedByALinkLeavesMemoryFileAndFlagUnchanged) {
  start(1);
  const fs::path folder = file().parent_path();
  // The saved-machines folder becomes a link to a real folder beside it, so the save is refused
  // though the file stays reachable.
  const fs::path real = folder.parent_path() / "real";
  fs::rename(folder, real);
  fs::create_directory_symlink(real, folder);
  const std::string before = read_file(real / "client.bin");

  EXPECT_EQ(mark_revocation_pending(*state_, test::saved_id(0)).error().sentence(), store_sentence);
  EXPECT_EQ(read_file(real / "client.bin"), before);
  // A refused save changes neither memory nor the flag, which stays true because entry 0 is still
  // active.
  EXPECT_TRUE(state_->has_active_grants);
  EXPECT_FALSE(saved_store_snapshot(*state_)->front().revocation_pending);
}

// The user's identity is read inside the save; an exception there leaves the store lock by
// unwinding.
class ThrowingAccount final : public platform::UserAccount {
 public:
  std::expected<std::string, platform::UserSidFault> user_sid() const override {
    throw std::runtime_error("identity lookup blew up");
  }
};

TEST_F(StoreOperations, SaveThatThrowsBreaksTheLockForGood) {
  start(2);
  ThrowingAccount throwing;
  platform::current().user_account = &throwing;
  // The exception reaches the caller unchanged.
  EXPECT_THROW((void)mutate_saved_store(*state_, test::saved_id(0)), std::runtime_error);
  // The real account is restored first, so the refusals below come from the broken lock and not
  // from the identity lookup.
  platform::current().user_account = &platform_.account;

  EXPECT_EQ(mutate_saved_store(*state_, test::saved_id(0)).error().sentence(), store_sentence);
  EXPECT_EQ(saved_store_snapshot(*state_).error().sentence(), store_sentence);
  EXPECT_EQ(merge_service_credential(*state_, test::credential(7)).error().sentence(),
            store_sentence);
  EXPECT_EQ(find_saved_entry(*state_, test::saved_id(1)).error().sentence(), store_sentence);
  // The throwing save wrote nothing: the file still holds both entries.
  EXPECT_EQ(stored().entries.size(), 2u);
}

}  // namespace
}  // namespace kivo::saved
