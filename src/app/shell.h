// What the hooks and the commands of the running application share: the edition, the
// registered states, the runtime and the collaborators that other areas provide.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "app/runtime.h"
#include "app/state_registry.h"
#include "base/result.h"
#include "core/edition.h"
#include "platform/host.h"

namespace kivo::pairing {
struct SessionLifecycle;
}

namespace kivo::app {

struct Shell;

// Collaborators of the main window that belong to other areas; an empty one is skipped.
struct ShellServices {
  // Client edition: starts the notification-area icon; its sentence makes the start fail.
  std::function<Result<void>()> start_resident_tray;
  // Starts the background loops, in this order: saved_poll_loop, client_host_loop,
  // technician_watchdog, session_watcher. Each decides by edition what it does. The loops run
  // until the returned handle is released, which start-up does once the event loop has ended.
  std::function<std::shared_ptr<void>(Shell&, platform::App&)> start_background_loops;
  // The close task of a window whose close request was prevented: it decides between hiding,
  // refusing and destroying. Runs on the runtime.
  std::function<void(Shell&, platform::App&, const platform::WindowPtr&)> close_window;
  // Every file-drag event of a window: a drop on the viewer window is kept for the next drop
  // command.
  std::function<void(Shell&, const platform::WindowPtr&, const platform::DragEvent&)>
      on_viewer_drag_drop;
};

struct Shell {
  Shell(core::Edition edition_in, Runtime& runtime_in) : edition(edition_in), runtime(runtime_in) {}

  core::Edition edition;
  StateRegistry states;
  Runtime& runtime;
  ShellServices services;
  // Set by the setup hook, before any other hook runs; valid for the life of the host.
  std::atomic<platform::App*> app{nullptr};
  // What the pairing session's end, its loops and the window close work with; built by start-up
  // from the registered states.
  std::shared_ptr<const pairing::SessionLifecycle> lifecycle;
  // The running background loops; released after the event loop has ended.
  std::shared_ptr<void> background_loops;
};

}  // namespace kivo::app
