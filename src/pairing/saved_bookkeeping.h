// The bookkeeping that ties the pairing session to a saved authorization: the saved id bound to
// the running session, the saved ids revoked in this run (a wildcard once there are 1024 of them)
// and the installation of a session opened on a saved authorization. Short synchronous steps on
// the state's own small mutexes; nothing here talks to the service or ends a session.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "pairing/session_status.h"

namespace kivo::pairing {

struct PairingSession;
struct PairingState;

// From this many revoked ids on, a revocation enters the wildcard instead of the id.
inline constexpr std::size_t revoked_ids_wildcard_from = 1024;
inline constexpr std::string_view revoked_ids_wildcard = "*";

// Records that saved_id is revoked for the rest of the run and drops a pending opening prepared
// for it. True when it is the id bound to the running session; then the saved grant in use
// counts as revoked and the remote authorization is emptied. The session itself stays.
bool revoke_saved_id(PairingState& state, std::string_view saved_id);

// True when id is the saved id bound to the running session, byte for byte.
bool is_session_saved_id(const PairingState& state, std::string_view id);

// Binds id to the running session (its form is the caller's to check).
void set_session_saved_id(PairingState& state, std::string_view id);

// Binds the member "id" of a grant reply to the running session when it is a saved id (32
// lowercase hexadecimal characters); any other value binds nothing.
void bind_saved_id_of_reply(PairingState& state, const nlohmann::json& reply);

// "Esta autorização foi revogada neste Windows." when id (or the wildcard) was revoked.
Result<void> check_saved_id_not_revoked(const PairingState& state, std::string_view id);

// Installs session, opened on saved_id, in slot (the caller holds the session lock): the remote
// authorization is emptied, the revoked flag cleared and saved_id bound, under the revoked-ids
// mutex so that a revocation of the same id cannot slip in between. A revoked id drops the new
// session and leaves slot and bindings as they were. Returns the new session's view.
Result<SessionStatus> adopt_saved_session(PairingState& state, std::string_view saved_id,
                                          PairingSession session,
                                          std::shared_ptr<PairingSession>& slot);

}  // namespace kivo::pairing
