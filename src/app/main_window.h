// The main window (label "main"): its setup when the application starts, the start-up watch
// that replaces a page that never finished loading by a fallback panel after 12 seconds, the
// page's readiness report that ends the watch and shows the window, the box offered when even
// the fallback cannot be injected, and the interception of every window close request.
//
// Every window operation here runs on the user-interface thread, except the watch's wait and
// the failure box, which run on the runtime and only post requests.
#pragma once

#include <chrono>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "app/shell.h"
#include "base/result.h"
#include "platform/host.h"

namespace kivo::app {

inline constexpr std::chrono::seconds kStartupWatchPeriod{12};

// The host's setup hook. Client: starts the tray (its sentence fails the setup). Stores the
// resident decision; gives "main" the edition's title, minimum size and size and centres it (the
// first failing request fails the setup); arms the start-up watch; starts the background loops.
Result<void> setup_application(Shell& shell, platform::App& app, bool resident);

// The host's page-load hook: a started load of "main" arms a new watch.
void on_main_page_load(Shell& shell, const platform::WindowPtr& window,
                       const platform::PageLoad& load);

// Starts a watch for the current load: a new generation, ready and fired cleared, and the
// watch task for that generation.
void arm_startup_gate(Shell& shell, platform::App& app);

// The watch task: waits 12 s on the platform clock (ending early when the runtime stops), then
// asks the user-interface thread to show the fallback for its generation.
void startup_watchdog(Shell& shell, platform::App& app, std::uint64_t generation);

// True (and the gate marked fired) when the generation is the latest, not ready and not fired.
bool claim_startup_timeout(Shell& shell, std::uint64_t generation);

// User-interface thread: when the claim succeeds, brings back the native decorations, injects
// the fallback panel, shows the window, and offers the failure box when the injection failed.
void show_startup_fallback(Shell& shell, platform::App& app, std::uint64_t generation);

// "frontend_ready" from any window but "remote-viewer": for "main", asks the user-interface
// thread to finish the start-up; null, or "O Windows não conseguiu mostrar a interface do
// Kivo." when the request cannot be delivered.
Result<nlohmann::ordered_json> main_frontend_ready(Shell& shell, platform::App& app,
                                                   const platform::WindowPtr& window);

// User-interface thread: marks the page ready, removes the fallback panel, hides the native
// decorations and shows the window unless it is to stay resident.
void finish_main_startup(Shell& shell, platform::Window& window);

// Runs the failure box on the runtime, without waiting for it.
void spawn_webview2_failure_dialog(Shell& shell, const platform::WindowPtr& window);
// The failure box: Retry reloads the page; Cancel (or closing the box) asks to close the
// window, which goes through the close interception.
void show_webview2_failure_dialog(const platform::WindowPtr& window);

// The host's window-event hook: every close request is prevented and handed to the close task.
void on_window_close_requested(Shell& shell, const platform::WindowPtr& window,
                               platform::WindowEvent& event);

}  // namespace kivo::app
