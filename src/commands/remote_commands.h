// The page commands of remote desktop: the session's start, stop, status and latest frame, the
// viewer's input, stream settings and privacy requests, and the viewer window's own commands
// (ready, context, minimize, full screen). Opening and closing the viewer are in
// viewer_window_open.h and viewer_window_close.h.
//
// Each viewer command first runs the viewer's guard: the calling window is the viewer of the
// active remote session and its authorization is fresh (pairing::require_viewer_authorization).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "pairing/remote_desktop.h"
#include "platform/host.h"
#include "remote/input_event.h"
#include "remote/remote_state.h"
#include "remote/stream_settings.h"
#include "remote/viewer_window_state.h"

namespace kivo::account {
class AuthState;
}
namespace kivo::pairing {
struct PairingState;
}

namespace kivo::remote {

inline constexpr std::string_view viewer_not_connected_sentence =
    "O visualizador não está conectado.";

// The latest JPEG of the active technician session (empty before its first frame), or
// viewer_not_connected_sentence.
Result<std::vector<std::uint8_t>> latest_remote_frame(RemoteState& state);

// Starts this edition's side of the current pairing session's remote session: its snapshot. The
// prerequisites run before any window check; then the technician's sign-in and viewer, or the
// customer's main window.
Result<nlohmann::ordered_json> remote_start(std::string_view window_label,
                                            pairing::PairingState& pairing,
                                            const account::AuthState& auth,
                                            ViewerWindowState& viewer, RemoteState& state);
// Stops whatever runs and waits for it to settle: the final snapshot.
Result<nlohmann::ordered_json> remote_stop(const pairing::RemoteDesktop& remote);
nlohmann::ordered_json remote_status(RemoteState& state);
// The viewer's guard, then the latest frame's bytes.
Result<std::vector<std::uint8_t>> remote_frame(std::string_view window_label,
                                               pairing::PairingState& pairing,
                                               ViewerWindowState& viewer, RemoteState& state,
                                               const pairing::RemoteDesktop& remote);

// The viewer's guard, then the event onto the control channel: JSON null.
Result<nlohmann::ordered_json> remote_input(std::string_view window_label,
                                            pairing::PairingState& pairing,
                                            ViewerWindowState& viewer, RemoteState& state,
                                            const pairing::RemoteDesktop& remote,
                                            const InputEvent& event);
// The viewer's guard, then the new stream settings: the snapshot.
Result<nlohmann::ordered_json> remote_configure(std::string_view window_label,
                                                pairing::PairingState& pairing,
                                                ViewerWindowState& viewer, RemoteState& state,
                                                const pairing::RemoteDesktop& remote,
                                                const StreamSettings& settings);
// The viewer's guard, then the customer's privacy cover raised or lowered: the snapshot.
Result<nlohmann::ordered_json> remote_set_privacy(std::string_view window_label,
                                                  pairing::PairingState& pairing,
                                                  ViewerWindowState& viewer, RemoteState& state,
                                                  const pairing::RemoteDesktop& remote,
                                                  bool enabled);

// The viewer page reports ready: the window takes its native file drops (kept in `remote`'s
// session) and is shown and focused. Runs on the UI thread.
Result<nlohmann::ordered_json> viewer_frontend_ready(platform::App& app,
                                                     const platform::WindowPtr& window,
                                                     ViewerWindowState& viewer,
                                                     std::weak_ptr<RemoteState> remote = {});
// {"role", "session", "fullscreen"} for the viewer of the current pairing session.
Result<nlohmann::ordered_json> get_remote_context(const platform::WindowPtr& window,
                                                  pairing::PairingState& pairing,
                                                  ViewerWindowState& viewer);
Result<nlohmann::ordered_json> remote_window_minimize(const platform::WindowPtr& window,
                                                      pairing::PairingState& pairing,
                                                      ViewerWindowState& viewer);
// Replies enabled once the viewer's full-screen mode is set to it.
Result<nlohmann::ordered_json> remote_window_fullscreen(const platform::WindowPtr& window,
                                                        pairing::PairingState& pairing,
                                                        ViewerWindowState& viewer, bool enabled);

}  // namespace kivo::remote
