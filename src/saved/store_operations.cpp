/*
 * Changes the in-memory store through one path: under the store lock, copy it, let a change
 * function edit the copy, validate, save to file, then update the active-grant flag and swap the
 * copy in. A refused change, an invalid copy or a failed save returns before anything shared is
 * touched. Reads take a clone under the lock; the filters then work on that clone by value with no
 * lock held.
 */
#include "saved/store_operations.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "saved/saved_state.h"
#include "saved/sentences.h"
#include "saved/store_file.h"
#include "saved/validation.h"

namespace kivo::saved {

namespace {

constexpr std::string_view not_found = "Autorização não encontrada.";
constexpr std::string_view revoked_locally =
    "A autorização local foi revogada. Crie um novo atendimento.";

// A change of the copy: nothing, or the sentence that refuses it.
using Change = std::function<Result<void>(Store&)>;

// Points into the vector, so it stays valid only until the vector grows or shrinks.
Credential* first_with_id(Store& store, std::string_view id) {
  const auto found = std::ranges::find_if(store.entries,
                                          [id](const Credential& c) { return c.id == id; });
  return found == store.entries.end() ? nullptr : &*found;
}

// Copy, change, validate, save, swap: all under the store lock.
Result<void> change_store(SavedMachinesState& state, const Change& change) {
  StoreLock::Guard guard(state.store_lock);
  // Once a holder has left by an exception, every change and read is refused here.
  if (guard.broken()) return error_from_static(store_failure);
  Store copy = state.store.clone();
  if (auto changed = change(copy); !changed) return changed;
  if (auto valid = validate_store(copy); !valid) return valid;
  // Saved before the swap: if the file cannot be written, memory and flag keep the last saved
  // store.
  if (auto saved = save_saved_store(state.edition, copy); !saved) return saved;
  // Computed from the copy just saved, still under the lock, so the flag matches the store being
  // put in place.
  state.has_active_grants.store(has_active_entry(copy.entries));
  state.store = std::move(copy);
  return {};
}

Result<void> change_entry(SavedMachinesState& state, std::string_view id,
                          const std::function<void(Credential&)>& change) {
  return change_store(state, [&](Store& store) -> Result<void> {
    // A missing id changes nothing and is no failure, so the unchanged store is validated and
    // saved again.
    if (Credential* entry = first_with_id(store, id)) change(*entry);
    return {};
  });
}

// Takes the snapshot by value so the match can be moved out instead of copied; active_only skips
// entries pending revocation.
std::optional<Credential> first_matching(Entries snapshot, std::string_view id, bool active_only) {
  for (Credential& entry : snapshot) {
    if (entry.id == id && !(active_only && entry.revocation_pending)) return std::move(entry);
  }
  return std::nullopt;
}

Entries keep_if(Entries snapshot, bool pending) {
  Entries kept;
  for (Credential& entry : snapshot) {
    if (entry.revocation_pending == pending) kept.push_back(std::move(entry));
  }
  return kept;
}

}  // namespace

Result<void> mutate_saved_store(SavedMachinesState& state, std::string_view id) {
  return change_store(state, [id](Store& store) -> Result<void> {
    std::erase_if(store.entries, [id](const Credential& c) { return c.id == id; });
    return {};
  });
}

Result<void> mark_revocation_pending(SavedMachinesState& state, std::string_view id) {
  return change_store(state, [id](Store& store) -> Result<void> {
    Credential* entry = first_with_id(store, id);
    if (entry == nullptr) return error_from_static(not_found);
    entry->revocation_pending = true;
    return {};
  });
}

Result<void> rename_saved_entry(SavedMachinesState& state, std::string_view id,
                                std::string_view name) {
  // The name is stored as given; change_store's validation refuses a name that is not already
  // normalized.
  return change_entry(state, id, [name](Credential& entry) { entry.name = std::string(name); });
}

Result<void> refresh_saved_entry(SavedMachinesState& state, std::string_view id,
                                 std::string_view name, std::optional<std::uint64_t> last_seen) {
  return change_entry(state, id, [&](Credential& entry) {
    entry.name = std::string(name);
    entry.last_seen = last_seen;
  });
}

Result<void> upsert_saved_entry(SavedMachinesState& state, Credential credential) {
  return change_store(state, [&credential](Store& store) -> Result<void> {
    if (Credential* entry = first_with_id(store, credential.id)) {
      // A different token, or an entry already marked for revocation, means the local grant was
      // withdrawn and this credential cannot revive it.
      if (entry->token != credential.token || entry->revocation_pending) {
        return error_from_static(revoked_locally);
      }
      // Only the names are taken; the entry keeps its token, creation time, pending mark and
      // last-seen time.
      entry->name = credential.name;
      entry->technician_name = credential.technician_name;
      return {};
    }
    // Checked before adding, so with the store at max_store_entries a new id is refused here with
    // its own sentence rather than by validation.
    if (store.entries.size() >= max_store_entries) {
      return error_from_static("Limite de máquinas salvas atingido.");
    }
    store.entries.push_back(std::move(credential));
    return {};
  });
}

Result<void> merge_service_credential(SavedMachinesState& state, Credential credential) {
  {
    StoreLock::Guard guard(state.store_lock);
    if (guard.broken()) return error_from_static(store_failure);
    // Looked up in the live store without a copy, since nothing is changed inside this block.
    if (Credential* entry = first_with_id(state.store, credential.id)) {
      if (entry->token != credential.token || entry->revocation_pending) {
        return error_from_static(revoked_locally);
      }
      // Same names: nothing to write, so no save happens and the file is left untouched.
      if (entry->name == credential.name && entry->technician_name == credential.technician_name) {
        return {};
      }
    }
  }
  // Decided again under the lock: another thread may have changed the store meanwhile.
  return upsert_saved_entry(state, std::move(credential));
}

Result<Entries> saved_store_snapshot(SavedMachinesState& state) {
  StoreLock::Guard guard(state.store_lock);
  if (guard.broken()) return error_from_static(store_failure);
  return state.store.clone().entries;
}

Result<Credential> find_saved_entry(SavedMachinesState& state, std::string_view id) {
  // The id's form is checked before the lock is taken, so a malformed id never reaches the store.
  if (!is_saved_id(id)) return error_from_static("Máquina inválida.");
  auto snapshot = saved_store_snapshot(state);
  if (!snapshot) return std::unexpected(snapshot.error());
  // find_entry_by_id skips entries pending revocation, so a pending entry reads as not authorized.
  auto found = find_entry_by_id(std::move(*snapshot), id);
  if (!found) return error_from_static("Esta máquina não está autorizada neste Windows.");
  return std::move(*found);
}

bool saved_entry_exists(SavedMachinesState& state, std::string_view id) {
  // Any failure, a broken store lock or a malformed id included, reads as false.
  return find_saved_entry(state, id).has_value();
}

Entries pending_revocation_entries(Entries snapshot) { return keep_if(std::move(snapshot), true); }

Entries active_entries(Entries snapshot) { return keep_if(std::move(snapshot), false); }

std::optional<Credential> take_entry_by_id(Entries snapshot, std::string_view id) {
  return first_matching(std::move(snapshot), id, false);
}

std::optional<Credential> find_entry_by_id(Entries snapshot, std::string_view id) {
  return first_matching(std::move(snapshot), id, true);
}

}  // namespace kivo::saved
