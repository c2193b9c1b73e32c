// The tunnel and session-service commands of both editions: activate_vpn brings up the tunnel of
// the current approved session, server_status tells whether the session service is reachable and
// speaks the expected protocol, open_vpn_download opens the tunnel program's official
// installation page.
#pragma once

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "pairing/session_status.h"

namespace kivo::pairing {

struct PairingState;

// Page command (journal stage connection.activate; reason activation_failed on failure): the
// session view as session_status_json, or the sentence.
Result<nlohmann::ordered_json> activate_vpn(PairingState& state);

// Page command (journal stage server.health): {"online", "message"}. Never fails: every problem
// becomes online false with its sentence. Does not take the session lock.
Result<nlohmann::ordered_json> server_status(const PairingState& state);

// Page command: null, or "Não foi possível abrir o instalador oficial no navegador.".
Result<void> open_vpn_download();

}  // namespace kivo::pairing
