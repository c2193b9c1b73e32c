// The viewer's start-up watchdog: a viewer page that has not reported ready 12 s after its
// window was created is replaced by a failure sentence in a window with its system frame, and
// the remote session of that attendance, when it is the active one, is stopped.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "pairing/remote_desktop.h"
#include "platform/host.h"
#include "remote/viewer_window_state.h"

namespace kivo::remote {

inline constexpr std::chrono::seconds viewer_startup_limit{12};

// The script that puts the failure sentence in place of the viewer page (161 bytes).
inline constexpr std::string_view viewer_failure_script =
    "document.body.innerHTML='<div style=\"padding:40px;font:16px Segoe UI,sans-serif\">"
    "Não foi possível abrir o controle. Feche esta janela e tente novamente.</div>'";

// Runs a task of its own on the asynchronous runtime; the token is requested when the runtime
// shuts down.
using TaskSpawner = std::function<void(std::move_only_function<void(std::stop_token)>)>;

// Waits 12 s on the remote clock (returning early on a stop request), then acts unless the page
// reported ready or the viewer no longer belongs to session_id. Every window step's failure is
// ignored.
void viewer_startup_watchdog(platform::App& app, const std::shared_ptr<ViewerWindowState>& viewer,
                             const pairing::RemoteDesktop& remote, const std::string& session_id,
                             std::stop_token stop);

}  // namespace kivo::remote
