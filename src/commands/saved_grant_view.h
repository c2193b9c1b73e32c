// The page's view of a saved grant: the entry's names and dates, whether the running pairing
// session was opened on it, and its message.
#pragma once

#include "saved/records.h"

namespace kivo::pairing {
struct PairingState;
}

namespace kivo::saved {

struct SavedMachinesState;

// The page's view of a grant.
SavedGrantView grant_view(const SavedMachinesState& state, const Credential& entry,
                          const pairing::PairingState& pairing);

}  // namespace kivo::saved
