// What the diagnostics report takes from the USB and remote-desktop areas, as this version has
// them: no USB summary (the report then carries {"status": "diagnostic_summary_unavailable"})
// and the remote summary of the idle snapshot, the only one without remote sessions.
#pragma once

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "remote/remote_state.h"

namespace kivo::app {

// The USB components' summary; fails while the USB area provides none.
Result<nlohmann::json> read_usb_summary();

// The 17 members of the idle snapshot's summary: state "idle", role "", zero figures, no
// control or privacy, the stored settings and the effective settings derived from them.
nlohmann::json idle_remote_summary(remote::RemoteState& state);

}  // namespace kivo::app
