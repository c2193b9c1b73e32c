// When remote desktop may run: the session is an approved remote session whose tunnel is up and
// which the service confirmed at most 20 s ago. The remote authorization window kept beside the
// session follows from that, renewed at every confirmation and lapsing by itself; the start
// parameters of remote desktop come from a ready session; and an end request applies to the
// current session only under its end condition.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/clock.h"
#include "base/result.h"
#include "base/secret.h"
#include "remote/remote_start_params.h"
#include "vpn/ipv4.h"

namespace kivo::pairing {

struct PairingSession;
struct PairingState;

inline constexpr std::chrono::seconds confirmation_age_limit{20};

// The window in which the viewer and sharing commands accept the remote session.
struct RemoteAuthorization {
  std::string session_id;
  base::MonoTime deadline;
};

// What remote desktop needs to start.
using remote::RemoteStartParams;

// The condition under which an end request applies to the current session.
struct EndCondition {
  struct Always {};
  struct RemoteFinished {};
  struct SavedGrantRevoked {};
  struct SameSession {
    std::string session_id;
  };

  std::variant<Always, RemoteFinished, SavedGrantRevoked, SameSession> condition;
};

// Mode "remote", status "approved", not expired, network ready, a credential held, confirmed at
// most 20 s ago (20 s exactly passes), tunnel "connected" with a tunnel name.
bool remote_session_ready(const PairingSession& session);

// The authorization that session earns now: until the smaller of 20 s after its confirmation and
// its expiry in whole seconds. Nothing when it is not ready or has no session id.
std::optional<RemoteAuthorization> authorization_for(const PairingSession& session);

// Empties the state's remote authorization.
void clear_remote_authorization(PairingState& state);

// Recomputes the state's remote authorization from session (holder of the session lock). Nothing
// is recorded while the saved grant of the session is revoked.
void record_remote_authorization(PairingState& state, const PairingSession& session);

// True while the recorded authorization names session_id, lies ahead and the saved grant was not
// revoked. Takes only the authorization's mutex, never the session lock.
bool remote_authorization_fresh(const PairingState& state, std::string_view session_id);

// The start parameters of the installed, ready remote session, recording its authorization.
// Waits for the session lock and holds it throughout.
Result<RemoteStartParams> check_remote_prerequisites(PairingState& state);

// Whether an end request under condition applies to session (the installed one, held with the
// session lock, or none).
bool end_condition_holds(const PairingState& state, const EndCondition& condition,
                         const PairingSession* session);

}  // namespace kivo::pairing
