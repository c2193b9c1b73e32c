// The store operations of the saved-machines state. Every change copies the entries under the
// store lock, changes the copy, validates and saves it, and only then puts it in place and
// recomputes the active-grant flag: a refused or failed change leaves memory, file and flag as
// they were. Reads hand out copies (snapshots) that the callers filter without the lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "saved/records.h"

namespace kivo::saved {

struct SavedMachinesState;

using Entries = std::vector<Credential>;

// ---- Changes ------------------------------------------------------------------------------------

// Removes every entry with that id (none is no failure: the store is still validated and saved).
Result<void> mutate_saved_store(SavedMachinesState& state, std::string_view id);
// Marks the entry pending revocation; "Autorização não encontrada." when none has the id.
Result<void> mark_revocation_pending(SavedMachinesState& state, std::string_view id);
// Gives the entry a new (already normalized) name.
Result<void> rename_saved_entry(SavedMachinesState& state, std::string_view id,
                                std::string_view name);
// Gives the entry a new (already normalized) name and last-seen time.
Result<void> refresh_saved_entry(SavedMachinesState& state, std::string_view id,
                                 std::string_view name, std::optional<std::uint64_t> last_seen);
// Adds the credential, or takes its names into the entry with its id when the token matches and
// the entry is not pending ("A autorização local foi revogada. Crie um novo atendimento."
// otherwise); "Limite de máquinas salvas atingido." for a seventeenth entry.
Result<void> upsert_saved_entry(SavedMachinesState& state, Credential credential);
// Brings the store in line with a credential of the service, writing only when it changed.
Result<void> merge_service_credential(SavedMachinesState& state, Credential credential);

// ---- Reads --------------------------------------------------------------------------------------

// Copies of all entries in store order.
Result<Entries> saved_store_snapshot(SavedMachinesState& state);
// A copy of the active entry with that id: "Máquina inválida." for a malformed id, "Esta máquina
// não está autorizada neste Windows." when none is active.
Result<Credential> find_saved_entry(SavedMachinesState& state, std::string_view id);
bool saved_entry_exists(SavedMachinesState& state, std::string_view id);

// ---- Filters over a snapshot ---------------------------------------------------------------------

Entries pending_revocation_entries(Entries snapshot);
Entries active_entries(Entries snapshot);
// The first entry with the id, pending or not.
std::optional<Credential> take_entry_by_id(Entries snapshot, std::string_view id);
// The first entry with the id that is not pending revocation.
std::optional<Credential> find_entry_by_id(Entries snapshot, std::string_view id);

}  // namespace kivo::saved
