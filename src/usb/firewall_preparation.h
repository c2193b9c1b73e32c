// Preparing the Windows firewall before anything listens for the technician: the Private and
// Public profiles are switched on when disabled (the only change the program makes to a policy
// it did not create), then every profile that can carry the tunnel must pass the profile checks.
// Used before the first USB share and by the remote-desktop listener.
#pragma once

#include <cstdint>

#include "base/result.h"

namespace kivo::usb {

// The number of profiles this run switched on, when the profiles are prepared and pass every
// check; otherwise the sentence (prefixed by the notice that profiles were switched on when this
// run did so). Runs Windows PowerShell for up to 30 s; writes one "usb.firewall_prepare" record.
// Blocking.
Result<std::uint64_t> prepare_firewall();

}  // namespace kivo::usb
