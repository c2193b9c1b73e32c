// The two steps of a pairing session that touch the tunnel and the USB side together. They run on
// the blocking worker that owns the pairing session lock handed over by the calling command or
// loop, and give the lock back (or release it) when they are done; a step that ends by an
// exception releases the lock as it unwinds.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "pairing/session_lock.h"

namespace kivo::pairing {

struct PairingSession;

// The held pairing session lock, which may move to the worker of a blocking step and back.
using SessionGuard = SessionLock<std::shared_ptr<PairingSession>>::Guard;

inline constexpr std::string_view usb_before_vpn_prefix = "Restaure o USB antes de remover a VPN: ";
inline constexpr std::string_view unconfirmed_end_prefix =
    "A VPN local foi removida. Não foi possível confirmar a revogação no servidor: ";

// Follows the session's status with the tunnel and the USB side: a rejected or closed session
// resets the tunnel status and marks its USB record ended; any other asks the tunnel's state and,
// in a usb session, re-checks the USB record (its failure marks the record ended). Failures are
// dropped. The view is recomputed, and the lock handed back. Does nothing without a session.
SessionGuard session_refresh_step(SessionGuard held);

// Marks the session closed (credential wiped), restores a usb session's USB side, removes the
// tunnel, and forgets the session when all of that succeeded and service_failure is absent. The
// first failure in the order USB ("Restaure o USB antes de remover a VPN: " + its sentence),
// tunnel (its sentence, status "needs_admin"), service confirmation ("A VPN local foi removida.
// Não foi possível confirmar a revogação no servidor: " + service_failure) keeps the session,
// closed. Without a session only the service failure can fail it. Releases the lock.
Result<void> session_end_step(SessionGuard held, std::optional<Error> service_failure);

// Marks the session closed: status "closed", no network, the remote credential wiped.
void close_session_locally(PairingSession& session);

}  // namespace kivo::pairing
