// Following the pairing session: the status poll that both pages run every 4 s, the refresh
// behind it (also run by the host loop for an approved remote session), a copy of the view
// without asking the service, and the technician's answer to a join request.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "pairing/session_status.h"
#include "pairing/session_steps.h"

namespace kivo::pairing {

struct PairingState;

inline constexpr std::string_view refresh_interrupted_sentence = "A consulta VPN foi interrompida.";

// The blocking step a refresh runs after the service's answer; session_refresh_step unless a
// test replaces it.
using RefreshStep = std::function<SessionGuard(SessionGuard)>;

// A copy of the current session's view, taken under the session lock; no request, no change.
std::optional<SessionStatus> pairing_snapshot(PairingState& state);

// Under the session lock for the whole refresh: GET /v1/session; 401, 404 and 410 close the
// session locally (the body is not read), any other reply is merged; then the refresh step, the
// remote authorization and, for a usb record with nothing healthy to publish, the emptied USB
// names. Nothing when there is no session; a transport failure, an unreadable or refused reply
// fails with its sentence. A refused merge clears the remote authorization. A step that ends by
// an exception gives refresh_interrupted_sentence.
Result<std::optional<SessionStatus>> fetch_session_status(PairingState& state);
Result<std::optional<SessionStatus>> fetch_session_status(PairingState& state,
                                                          const RefreshStep& step);

// Page command, both editions: JSON null without a session; an approved remote session's view
// from memory (the host loop keeps it fresh); any other session's view after a refresh.
Result<nlohmann::ordered_json> get_session_status(PairingState& state);

// Page command, technician edition (journal stage connection.approve, reason approval_failed):
// sends the decision on a pending join request and answers the merged view.
Result<nlohmann::ordered_json> answer_session(PairingState& state, bool approve);

}  // namespace kivo::pairing
