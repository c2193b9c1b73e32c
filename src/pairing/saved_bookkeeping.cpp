/*
 * Keeps the saved-id records of the pairing state consistent with the installed session, each step
 * under the small mutex of the field it touches. Revocation adds to the revoked set and drops a
 * matching pending opening. For the bound id it also raises the revoked flag and empties the
 * authorization. Adoption checks the same set while holding its mutex, then rebinds the state to
 * the new session.
 */
#include "pairing/saved_bookkeeping.h"

#include <utility>

#include "pairing/open_saved_session.h"
#include "pairing/pairing_session.h"
#include "pairing/pairing_state.h"
#include "pairing/remote_readiness.h"
#include "saved/records.h"
#include "base/json.h"

namespace kivo::pairing {

namespace {

constexpr std::string_view revoked_here = "Esta autorização foi revogada neste Windows.";

// Once the wildcard is present, every id counts as revoked.
bool holds_revoked(const std::set<std::string>& revoked, std::string_view id) {
  return revoked.contains(std::string(revoked_ids_wildcard)) || revoked.contains(std::string(id));
}

}  // namespace

bool revoke_saved_id(PairingState& state, std::string_view saved_id) {
  state.revoked_saved_ids.with([saved_id](std::set<std::string>& revoked) {
    // The size includes the wildcard entry. At 1024 stored ids the wildcard is added instead of
    // the id, and from then on every lookup is true. A repeated id below that limit leaves the set
    // unchanged.
    if (revoked.size() >= revoked_ids_wildcard_from) {
      revoked.emplace(revoked_ids_wildcard);
    } else {
      revoked.emplace(saved_id);
    }
  });
  state.pending_saved_opening.with([saved_id](std::shared_ptr<PendingSavedOpening>& pending) {
    if (pending != nullptr && pending->machine_id == saved_id) pending.reset();
  });
  // This is read after the revoked set is updated. A concurrent adoption of the same id has either
  // already bound it, and is flagged here, or it sees the revocation and refuses.
  const bool bound = is_session_saved_id(state, saved_id);
  if (bound) {
    state.saved_grant_revoked.store(true);
    clear_remote_authorization(state);
  }
  return bound;
}

bool is_session_saved_id(const PairingState& state, std::string_view id) {
  return state.saved_id.with(
      [id](const std::optional<std::string>& bound) { return bound && *bound == id; });
}

void set_session_saved_id(PairingState& state, std::string_view id) {
  state.saved_id.with([id](std::optional<std::string>& bound) { bound = std::string(id); });
}

void bind_saved_id_of_reply(PairingState& state, const nlohmann::json& reply) {
  const nlohmann::json* id = base::find_member(reply, "id");
  // A missing, non-string or non-saved id binds nothing and leaves any earlier binding in place.
  if (id != nullptr && id->is_string() && saved::is_saved_id(id->get_ref<const std::string&>())) {
    set_session_saved_id(state, id->get_ref<const std::string&>());
  }
}

Result<void> check_saved_id_not_revoked(const PairingState& state, std::string_view id) {
  const bool revoked = state.revoked_saved_ids.with(
      [id](const std::set<std::string>& ids) { return holds_revoked(ids, id); });
  if (revoked) return error_from_static(revoked_here);
  return {};
}

Result<SessionStatus> adopt_saved_session(PairingState& state, std::string_view saved_id,
                                          PairingSession session,
                                          std::shared_ptr<PairingSession>& slot) {
  // The view is copied before the session is moved into the slot, so the result can still return
  // it.
  SessionStatus copy = session.status;
  return state.revoked_saved_ids.with(
      [&](const std::set<std::string>& revoked) -> Result<SessionStatus> {
        // The steps below run under the revoked-ids mutex, and the helpers take the authorization
        // and saved-id mutexes inside it. The previous session's window and revoked flag are
        // cleared before the new id is bound.
        if (holds_revoked(revoked, saved_id)) return error_from_static(revoked_here);
        clear_remote_authorization(state);
        state.saved_grant_revoked.store(false);
        set_session_saved_id(state, saved_id);
        // Only a session that is over and clean is left here; it is simply dropped.
        slot = std::make_shared<PairingSession>(std::move(session));
        return copy;
      });
}

}  // namespace kivo::pairing
