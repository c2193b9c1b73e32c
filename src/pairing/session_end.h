// Ending a pairing session. Every end goes through end_pairing_session: it applies only when its
// end condition holds for the current session, tells the session service first, then restores
// the USB side and removes the tunnel, and forgets the session only when the service confirmed
// the end and nothing was left behind; otherwise the session stays, closed, for a later attempt.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "pairing/remote_readiness.h"
#include "pairing/session_steps.h"

namespace kivo::platform {
class App;
}
namespace kivo::remote {
struct ViewerWindowState;
}

namespace kivo::pairing {

struct PairingState;
struct RemoteDesktop;

inline constexpr std::string_view end_interrupted_sentence = "O encerramento VPN foi interrompido.";

// The blocking step an end runs after the service's answer; session_end_step unless a test
// replaces it.
using EndStep = std::function<Result<void>(SessionGuard, std::optional<Error>)>;

// Nothing when the condition does not hold, or when the session was ended and forgotten; else
// the first failure's sentence (the session is then kept, closed). The condition Always clears
// the remote authorization before waiting for the session lock. The service's answer to DELETE
// /v1/session: 401, 404 and 410 and {"ok": true} confirm the end; anything else is a service
// sentence that keeps the session after the local steps, which run in every case.
Result<void> end_pairing_session(PairingState& state, const EndCondition& condition);
Result<void> end_pairing_session(PairingState& state, const EndCondition& condition,
                                 const EndStep& step);

// No session, or one without an installed tunnel service, a pending elevated USB process, a
// share, an attachment or a session firewall rule. Takes the session lock.
bool pairing_is_clean(PairingState& state);

// Page command, both editions (journal stage connection.end, reason cleanup_pending): stops
// remote desktop and waits for it, ends the pairing session whatever the stop gave, and, only
// after a stop that finished, forgets the viewer's session and destroys the viewer window (without
// its close handling). JSON null, or the stop's sentence first, else the end's.
Result<nlohmann::ordered_json> end_session(PairingState& state, const RemoteDesktop& remote,
                                           remote::ViewerWindowState& viewer, platform::App& app);

}  // namespace kivo::pairing
