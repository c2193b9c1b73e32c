// The page commands of saved access. Technician: the saved machines with their presence, their
// rename and the connect without a code. Client: the grant of lasting access during a connected
// remote session and the list of grants. Both: the removal, blocked here at once and confirmed
// by the service when it can be reached. Each answers its JSON value or one sentence.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "commands/session_commands.h"
#include "pairing/remote_desktop.h"
#include "pairing/version_gate.h"

namespace kivo::pairing {
struct PairingState;
}

namespace kivo::saved {

struct SavedMachinesState;

// What the technician's commands need besides the states.
struct SavedCommandDeps {
  pairing::TechnicianAccount account;
  pairing::VersionGate require_current_version;
  pairing::RemoteDesktop remote;
};

Result<nlohmann::ordered_json> saved_machines_list(std::string_view window,
                                                   pairing::PairingState& pairing,
                                                   SavedMachinesState& saved,
                                                   const SavedCommandDeps& deps);
Result<nlohmann::ordered_json> saved_machine_rename(std::string_view window,
                                                    pairing::PairingState& pairing,
                                                    SavedMachinesState& saved,
                                                    const SavedCommandDeps& deps,
                                                    std::string_view id, std::string_view name);
Result<nlohmann::ordered_json> saved_machine_connect(std::string_view window,
                                                     pairing::PairingState& pairing,
                                                     SavedMachinesState& saved,
                                                     const SavedCommandDeps& deps,
                                                     std::string_view id);

Result<nlohmann::ordered_json> saved_access_grant(std::string_view window,
                                                  pairing::PairingState& pairing,
                                                  SavedMachinesState& saved,
                                                  const SavedCommandDeps& deps,
                                                  std::string_view session_id);
Result<nlohmann::ordered_json> saved_grants_list(std::string_view window,
                                                 pairing::PairingState& pairing,
                                                 SavedMachinesState& saved);

Result<nlohmann::ordered_json> saved_access_remove(std::string_view window,
                                                   pairing::PairingState& pairing,
                                                   SavedMachinesState& saved,
                                                   const SavedCommandDeps& deps,
                                                   std::string_view id);

}  // namespace kivo::saved
