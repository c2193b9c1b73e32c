// Creating and joining pairing sessions. The technician creates a session in usb or remote mode
// with a pairing ticket and reads out the code the service returns; the customer joins with that
// code. Both roads meet in create_or_join_session, which refuses while an earlier session is alive
// or left tunnel or USB changes behind, makes the session's tunnel keys, asks the service, builds
// the session from the reply and installs it. The pages receive the new view or one sentence.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/secret.h"
#include "pairing/session_status.h"
#include "pairing/version_gate.h"

namespace kivo::pairing {

struct PairingState;

// What creating a session needs of the technician's account.
struct TechnicianAccount {
  // Passes while a valid technician sign-in is held; else the sign-in sentence.
  std::function<Result<void>()> require_technician_session;
  // A fresh pairing ticket from the account service, or its sentence.
  std::function<Result<base::Secret>()> obtain_pairing_ticket;
};

// Page commands; each answers the new session's view (session_status_json) or a sentence.
Result<nlohmann::ordered_json> create_network(PairingState& state, const TechnicianAccount& account,
                                              const VersionGate& require_current_version);
Result<nlohmann::ordered_json> create_remote_network(PairingState& state,
                                                     const TechnicianAccount& account,
                                                     const VersionGate& require_current_version);
Result<nlohmann::ordered_json> join_network(PairingState& state, std::string_view code,
                                            const VersionGate& require_current_version);

// The technician's road after the ticket: the edition, the ticket's shape, then the common step.
Result<SessionStatus> create_with_ticket(PairingState& state, std::string_view mode,
                                         const base::Secret& ticket);

// Exactly one of code (join) and ticket (create) is given.
Result<SessionStatus> create_or_join_session(PairingState& state, std::string_view mode,
                                             std::optional<std::string_view> code,
                                             const base::Secret* ticket);

}  // namespace kivo::pairing
