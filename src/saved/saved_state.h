// The application state of the saved authorizations: built once at start-up for the running
// edition, with the saved-machines service client and the edition's store loaded from its file.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "core/https_client.h"
#include "saved/operation_lock.h"
#include "saved/records.h"
#include "saved/store_lock.h"

namespace kivo::saved {

struct SavedMachinesState {
  std::string edition;  // "technician" or "client"
  // The pinned saved-machines client (user agent "Vimbo/0.2.22", 3 s connect, 5 s total).
  std::shared_ptr<core::HttpsClient> client;
  // The base address of the session service (scheme and host, no path, no trailing slash).
  std::string service_url;

  // The store lock: guards store; held for local store work only, never across a service call.
  StoreLock store_lock;
  Store store;

  // Orders whole saved-machine operations, service calls included.
  OperationLock operation_lock;

  // Some entry of the store is not pending revocation; written only after a successful save.
  std::atomic<bool> has_active_grants{false};
  // A revocation ended the running pairing session; the session watcher takes it.
  std::atomic<bool> revocation_ended_session{false};
  // The start-at-logon check confirmed the scheduled task in this run.
  std::atomic<bool> background_ready{false};
  // The start-at-logon check has been started in this run; never reset.
  std::atomic<bool> startup_check_started{false};
  // A removal of the start-at-logon task failed (or a start at logon found no grant) and is
  // still owed: the client's loop retries it while no grant is active, at most once a minute;
  // a successful removal or registration clears it.
  std::atomic<bool> startup_removal_owed{false};
  // The loop's last attempt at an owed removal; touched only by the loop's pass.
  std::optional<base::MonoTime> owed_removal_tried;
};

// The state of the running edition: "Edição inválida." for a word other than "technician" and
// "client"; "Não foi possível consultar as máquinas autorizadas. Verifique a internet e tente
// novamente." when the client cannot be built; "Não foi possível proteger as autorizações neste
// Windows." when the store cannot be loaded (a missing file is an empty store).
Result<std::shared_ptr<SavedMachinesState>> new_saved_machines_state(std::string_view edition);

// The same with other client settings and service address (tests point it at their double).
Result<std::shared_ptr<SavedMachinesState>> new_saved_machines_state(
    std::string_view edition, const core::ClientSettings& settings, std::string service_url);

}  // namespace kivo::saved
