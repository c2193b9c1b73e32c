// The USB names catalogue of a pairing session at the session service: the client publishes the
// names of its shared devices (and the empty list once sharing ends), the technician reads them
// back. Best effort: a failed publish shows only in the journal and is sent again by the next
// trigger. All of it runs with the pairing session lock held, network time included.
#pragma once

#include <chrono>
#include <vector>

#include "base/result.h"
#include "usb/usb_names.h"

namespace kivo::pairing {

struct PairingState;
struct PairingSession;

// Time limit of a request for the session's USB names.
inline constexpr std::chrono::seconds usb_catalog_time_limit{2};

// For an approved usb session of the client edition: POST {"devices": names} unless they are
// the names last confirmed; confirmed when the service answers with the same catalogue, which
// then becomes published_names. Journal stage usb.catalog_names_publish ("ok" with the count, or
// "error" with reason metadata_unavailable). Nothing is reported to the caller.
void publish_usb_catalog_names(const std::vector<usb::NamedDevice>& names, PairingState& state,
                               PairingSession& session);

// The publish of a freshly built names list; a list that could not be built sends nothing and
// leaves a record with reason local_catalog_unavailable (for an approved usb client session).
void republish_usb_catalog_names(const Result<std::vector<usb::NamedDevice>>& built,
                                 PairingState& state, PairingSession& session);

// The catalogue the service holds for the session, normalised; or the sentence. A remote-mode
// session is refused at once ("Este atendimento é de acesso remoto e não permite operações
// USB.", no record); otherwise one usb.catalog_names_read record.
Result<usb::NamedCatalog> read_usb_catalog_names(PairingState& state, PairingSession& session);

}  // namespace kivo::pairing
