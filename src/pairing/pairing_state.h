// The pairing state: registered once at start-up and shared by every command and background
// loop. It holds the edition word, the pinned client of the session service and, behind the
// session lock, the one current pairing session; beside it, each behind its own short mutex, the
// remote authorization window, the saved id bound to the session, the saved ids revoked in this
// run and a saved-machine opening not adopted yet; and the flag that the saved grant in use was
// revoked.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/https_client.h"
#include "pairing/session_lock.h"

namespace kivo::pairing {

// Records of the session work, complete where they are used.
struct PairingSession;
struct RemoteAuthorization;
struct PendingSavedOpening;

struct PairingState {
  std::string role;  // the edition word, "technician" or "client"
  std::shared_ptr<core::HttpsClient> client;
  // The base address of the session service (scheme and host, no path, no trailing slash).
  std::string service_url;
  // The current session; empty when there is none.
  SessionLock<std::shared_ptr<PairingSession>> session;
  Guarded<std::shared_ptr<const RemoteAuthorization>> remote_authorization;
  Guarded<std::optional<std::string>> saved_id;
  Guarded<std::set<std::string>> revoked_saved_ids;
  Guarded<std::shared_ptr<PendingSavedOpening>> pending_saved_opening;
  std::atomic<bool> saved_grant_revoked{false};

  // The base address followed directly by path.
  std::string url(std::string_view path) const { return service_url + std::string(path); }
};

// The state of the running edition with the production pairing client and the build's service
// address. "O certificado embarcado é inválido." when the embedded certificate does not parse,
// "Não foi possível preparar a conexão segura." when the client cannot be built. The edition
// word is not checked.
Result<std::shared_ptr<PairingState>> new_pairing_state(std::string_view edition);

// The same with other client settings and service address (tests point it at their double).
Result<std::shared_ptr<PairingState>> new_pairing_state(std::string_view edition,
                                                        const core::ClientSettings& settings,
                                                        std::string service_url);

}  // namespace kivo::pairing
