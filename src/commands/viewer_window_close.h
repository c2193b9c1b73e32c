// Closing the viewer window from its own close button: the remote session is stopped and waited
// for, the attendance ends, and only then is the window destroyed and the main window shown.
#pragma once

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "pairing/remote_desktop.h"
#include "platform/host.h"
#include "remote/viewer_window_state.h"

namespace kivo::pairing {
struct PairingState;
}

namespace kivo::remote {

// Page command of the viewer (technician). The attendance is ended even when the remote session
// did not settle within 30 s; the window then stays, still bound to its session, and the stop's
// sentence is the reply. An end that failed but left nothing behind on this computer closes the
// viewer all the same. JSON null once the window is destroyed.
Result<nlohmann::ordered_json> remote_window_close(platform::App& app,
                                                   const platform::WindowPtr& window,
                                                   pairing::PairingState& pairing,
                                                   ViewerWindowState& viewer,
                                                   const pairing::RemoteDesktop& remote);

}  // namespace kivo::remote
