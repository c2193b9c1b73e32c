/*
 * Builds the page's view of one saved grant from its store entry, the shared background-ready flag
 * and whether the running pairing session is bound to the entry's id.
 */
#include "commands/saved_grant_view.h"

#include "pairing/saved_bookkeeping.h"
#include "saved/saved_state.h"

namespace kivo::saved {

SavedGrantView grant_view(const SavedMachinesState& state, const Credential& entry,
                          const pairing::PairingState& pairing) {
  // Read once, so the background_ready field and the message chosen from it agree even if another
  // thread changes the flag meanwhile.
  const bool ready = state.background_ready.load();
  return SavedGrantView{
      .id = entry.id,
      .name = entry.name,
      .technician_name = entry.technician_name,
      .created_at = entry.created_at,
      .current_session = pairing::is_session_saved_id(pairing, entry.id),
      .background_ready = ready,
      .message = grant_message(entry.revocation_pending, ready),
      .revocation_pending = entry.revocation_pending,
  };
}

}  // namespace kivo::saved
