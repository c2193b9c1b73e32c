// The start-up of either edition: the diagnostic modes, elevation, the client's single-instance
// rule and "--remove-saved-access", the application states and hooks, and the window event loop.
// Every collaborator is injectable, so the whole sequence runs in tests without a window.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "app/diagnostics_modes.h"
#include "app/elevation.h"
#include "app/host_context.h"
#include "app/runtime.h"
#include "app/shell.h"
#include "base/result.h"
#include "core/edition.h"
#include "platform/host.h"

namespace kivo::pairing {
struct PairingState;
}
namespace kivo::saved {
struct SavedMachinesState;
}

namespace kivo::app {

// Exit codes of start-up.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitOtherInstance = 2;
inline constexpr int kExitStartupAborted = 101;

// The client's single-instance guard.
struct SingleInstance {
  bool first = true;
  // Kept until run() returns; releasing it lets another instance start.
  std::shared_ptr<void> guard;
};

struct StartupDeps {
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;

  DiagnosticSources diagnostics;

  std::function<Result<Elevated>(std::span<const std::string> args)> ensure_elevated;
  std::function<void(std::string_view text)> show_permission_message;

  // Client edition.
  std::function<Result<SingleInstance>()> acquire_single_instance;
  std::function<Result<void>()> remove_saved_access;

  std::function<Result<std::shared_ptr<saved::SavedMachinesState>>(std::string_view edition)>
      new_saved_machines_state;
  std::function<Result<std::shared_ptr<pairing::PairingState>>(std::string_view edition)>
      new_pairing_state;

  std::function<Result<platform::HostConfig>()> build_context;
  ThreadRunner context_thread;

  platform::Host* host = nullptr;
  Runtime* runtime = nullptr;
  ShellServices services;

  // Called with the shell once the states are registered and before the host runs (tests
  // look at it here).
  std::function<void(Shell&)> on_shell_ready;
};

// Starts the application for the edition with the process's arguments (the program path
// first) and returns the process's exit code.
int run(core::Edition edition, std::span<const std::string> args, StartupDeps& deps);

// The hooks registered with the host, in order: setup, page load, web-view events, window
// events, commands.
platform::Hooks make_hooks(const std::shared_ptr<Shell>& shell, bool resident);

}  // namespace kivo::app
