// Opening the technician's viewer window for the approved remote attendance: one window at a
// time, bound to the pairing session it was opened for, created hidden and brought to the front
// again when it already shows that attendance.
#pragma once

#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "commands/viewer_watchdog.h"
#include "pairing/remote_desktop.h"
#include "platform/host.h"
#include "remote/viewer_window_state.h"

namespace kivo::account {
class AuthState;
}
namespace kivo::pairing {
struct PairingState;
}

namespace kivo::remote {

inline constexpr std::string_view viewer_title = "Vimbo — Controle remoto";

// The hidden, frameless, centred viewer window of the given inner size.
platform::WindowSpec viewer_window_spec(platform::LogicalSize size);

// Page command of the main window (technician): JSON null once the viewer exists and, when it
// was already there, has been brought to the front; a new window gets a start-up watchdog of its
// own through spawn. Calls run one at a time under the viewer's open lock.
Result<nlohmann::ordered_json> open_remote_window(
    platform::App& app, const platform::WindowPtr& window, pairing::PairingState& pairing,
    const account::AuthState& auth, const std::shared_ptr<ViewerWindowState>& viewer,
    const pairing::RemoteDesktop& remote, const TaskSpawner& spawn);

}  // namespace kivo::remote
