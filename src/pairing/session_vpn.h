// Bringing up the tunnel of the current approved session, the step behind the activate_vpn page
// command that the background loops also run.
#pragma once

#include "base/result.h"
#include "pairing/session_status.h"

namespace kivo::pairing {

struct PairingState;

// The body of activate_vpn, also run by the background loops: under the session lock (waited
// for), refuses a revoked saved grant, a missing session and one that is not approved and
// unexpired; then brings the tunnel up and answers the refreshed view. The lock is given back on
// every path. A step that ends abnormally gives "A configuração VPN foi interrompida.".
Result<SessionStatus> activate_session_vpn(PairingState& state);

}  // namespace kivo::pairing
