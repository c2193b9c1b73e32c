// Opening a pairing session on a saved authorization, without a code: the technician's connect
// (with a pairing ticket) and the customer's claim of an announced connection (with the intent
// id). The request's label, tunnel keys and identifiers are kept for a short retry window, so a
// retry after a failed exchange offers the service the same ones again.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/result.h"
#include "base/secret.h"
#include "pairing/session_status.h"
#include "vpn/vpn_state.h"

namespace kivo::pairing {

struct PairingState;

// An opening attempt not adopted yet.
struct PendingSavedOpening {
  vpn::VpnState vpn;  // fresh keys for the new session's tunnel
  std::string machine_id;
  std::string request_id;
  std::string label;
  std::optional<std::string> intent_id;  // a claim's; none for a connect
  base::MonoTime created;
};

// An attempt younger than this (in whole seconds) is offered again.
inline constexpr std::chrono::seconds saved_opening_reuse_window{55};

// The body of a connect {"label","publicKey","requestId"} or, with an intent id, of a claim
// {"intentId","label","publicKey"}; keys in ascending order.
nlohmann::json saved_connect_body(std::string_view request_or_intent_id, bool is_intent,
                                  std::string_view label, std::string_view public_key);

// Opens a session on the saved machine machine_id with its bearer token: a connect without
// intent_id (technician edition, ticket sent as X-Vimbo-Ticket), a claim with one (client
// edition, no ticket). Refuses a malformed id, the other edition, a revoked id and a live
// session or one with leftovers; the reply must open a remote session without a code, which is
// then installed bound to machine_id. The new session's view, or the sentence.
Result<SessionStatus> open_saved_session(PairingState& state, std::string_view machine_id,
                                         const base::Secret& token, std::string_view request_id,
                                         std::optional<std::string_view> intent_id,
                                         const base::Secret* ticket);

}  // namespace kivo::pairing
