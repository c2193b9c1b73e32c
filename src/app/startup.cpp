/*
 * Builds and runs the application for one edition. run follows a fixed order: a diagnostic mode
 * ends at once, then elevation, then for the client the single-instance guard and saved-access
 * removal, then the saved-machines state, the shell with its registered states, the pairing state
 * and session lifecycle, the hooks, the host context and the host's event loop. A step that fails
 * before the loop shows a message or writes an abort line, then returns an exit code. After the
 * loop, the background loops and the runtime are shut down before the result is returned.
 */
#include "app/startup.h"

#include <utility>

#include "account/auth_state.h"
#include "app/command_table.h"
#include "app/dispatcher.h"
#include "app/main_window.h"
#include "app/session_services.h"
#include "app/sentences.h"
#include "app/startup_gate.h"
#include "app/switches.h"
#include "pairing/pairing_state.h"
#include "pairing/session_lifecycle.h"
#include "remote/remote_state.h"
#include "remote/viewer_window_state.h"
#include "saved/saved_state.h"
#include "update/update_state.h"

namespace kivo::app {
namespace {

// The exit code of a client start-up step that ends the process: with "--remove-saved-access"
// the caller learns what happened, otherwise the process simply ends.
int client_exit(bool remove_saved_access, int code) {
  // Example: with the switch, a second instance returns kExitOtherInstance (2); without it, the
  // same case returns kExitOk (0).
  return remove_saved_access ? code : kExitOk;
}

void abort_line(std::ostream& err, std::string_view line, std::string_view detail) {
  // Written as "<line>: <detail>" and flushed at once, because run returns right after each call.
  err << line << ": " << detail << '\n';
  err.flush();
}

}  // namespace

platform::Hooks make_hooks(const std::shared_ptr<Shell>& shell, bool resident) {
  platform::Hooks hooks;
  // Each hook keeps its own copy of the shell pointer, so the shell stays alive for as long as the
  // host holds the hooks.
  hooks.on_setup = [shell, resident](platform::App& app) {
    return setup_application(*shell, app, resident);
  };
  hooks.on_page_load = [shell](const platform::WindowPtr& window, const platform::PageLoad& load) {
    on_main_page_load(*shell, window, load);
  };
  hooks.on_webview_event = [shell](const platform::WindowPtr& window,
                                   const platform::DragEvent& event) {
    // The drag-and-drop service is optional; without it, web-view events are ignored.
    if (shell->services.on_viewer_drag_drop) {
      shell->services.on_viewer_drag_drop(*shell, window, event);
    }
  };
  hooks.on_window_event = [shell](const platform::WindowPtr& window, platform::WindowEvent& event) {
    on_window_close_requested(*shell, window, event);
  };
  hooks.on_command = [shell](platform::Invocation& call) {
    // While the shell holds no application, the command is reported as not handled (false) and is
    // not dispatched.
    auto* app = shell->app.load();
    if (app == nullptr) return false;
    return dispatch_command(*shell, command_table(), *app, call);
  };
  return hooks;
}

int run(core::Edition edition, std::span<const std::string> args, StartupDeps& deps) {
  std::ostream& out = *deps.out;
  std::ostream& err = *deps.err;
  // The edition is set globally before any later step reads it.
  core::set_edition(edition);
  const std::string_view word = core::edition_word(edition);

  // Diagnostic modes run before elevation and before the single-instance check, and always exit
  // with 0.
  if (const auto mode = diagnostic_mode(args); mode != DiagnosticMode::none) {
    run_diagnostic_mode(mode, word, deps.diagnostics, out, err);
    return kExitOk;
  }

  const auto elevated = deps.ensure_elevated(args);
  if (!elevated) {
    deps.show_permission_message(elevated.error().sentence());
    return kExitOk;
  }
  // An elevated copy was started, so this process only ends.
  if (*elevated == Elevated::relaunched) return kExitOk;

  // Held until run() returns.
  std::shared_ptr<void> instance_guard;
  if (edition == core::Edition::client) {
    const bool remove = has_remove_saved_access_switch(args);
    // The guard is taken before the removal, so saved access is removed only by the one running
    // client instance.
    auto instance = deps.acquire_single_instance();
    if (!instance) {
      deps.show_permission_message(instance.error().sentence());
      return client_exit(remove, kExitFailure);
    }
    if (!instance->first) return client_exit(remove, kExitOtherInstance);
    instance_guard = std::move(instance->guard);
    if (remove) {
      auto removed = deps.remove_saved_access();
      // Removal always ends the process and no window opens: 0 on success, or 1 after the message
      // on failure.
      if (removed) return kExitOk;
      deps.show_permission_message(removed.error().sentence());
      return kExitFailure;
    }
  }

  auto saved_state = deps.new_saved_machines_state(word);
  if (!saved_state) {
    deps.show_permission_message(saved_state.error().sentence());
    // A saved-machines failure shows its message but still exits with 0.
    return kExitOk;
  }
  // "--resident" is looked for only when the other two conditions hold.
  const bool resident = edition == core::Edition::client &&
                        (*saved_state)->has_active_grants.load() && has_resident_switch(args);
  // Only the start-at-logon task passes "--resident": started by it without a grant left, the
  // client owes the task's removal.
  if (edition == core::Edition::client && !(*saved_state)->has_active_grants.load() &&
      has_resident_switch(args)) {
    (*saved_state)->startup_removal_owed.store(true);
  }

  // States are registered in this order, which the registry's order() reports. Each type can be
  // registered only once.
  auto shell = std::make_shared<Shell>(edition, *deps.runtime);
  shell->services = deps.services;
  auto& states = shell->states;
  states.manage("ResidentMode", std::make_shared<ResidentMode>());
  states.manage("SavedMachinesState", std::move(*saved_state));
  states.manage("StartupGate", std::make_shared<StartupGate>());
  states.manage("UpdateState", std::make_shared<update::UpdateState>());
  states.manage("AuthState", std::make_shared<account::AuthState>());
  auto remote_state = std::make_shared<remote::RemoteState>();
  states.manage("RemoteState", remote_state);
  states.manage("ViewerWindowState", std::make_shared<remote::ViewerWindowState>());
  // The pairing state is created last; its failure writes the certificate line and aborts with
  // 101.
  auto pairing_state = deps.new_pairing_state(word);
  if (!pairing_state) {
    abort_line(err, kCertificateFailedLine, pairing_state.error().sentence());
    return kExitStartupAborted;
  }
  states.manage("PairingState", std::move(*pairing_state));
  // The lifecycle is built over the registered states. The remote desktop hooks are bound to the
  // same RemoteState instance that was registered above.
  shell->lifecycle = build_session_lifecycle(states, pairing::remote_desktop_hooks(remote_state));

  auto hooks = make_hooks(shell, resident);
  // on_shell_ready sees the shell with every state registered and the lifecycle in place, before
  // the host context exists.
  if (deps.on_shell_ready) deps.on_shell_ready(*shell);

  // The context is built on the thread that context_thread gives. A thread failure and a build
  // failure write different lines, and both exit with 101.
  auto context = build_context_on_thread(deps.build_context, deps.context_thread);
  if (!context) {
    if (context.error().kind == ContextFailure::Kind::thread) {
      abort_line(err, kContextThreadFailedLine, context.error().detail);
    } else {
      abort_line(err, kContextFailedLine, context.error().detail);
    }
    return kExitStartupAborted;
  }

  const auto ran = deps.host->run(std::move(*context), std::move(hooks));
  // The loops and the tasks use the shell and the host's application: none outlives this call.
  shell->background_loops.reset();
  // Shutdown runs even when the host failed, so the start failure is written only after cleanup.
  deps.runtime->shutdown();
  if (!ran) {
    abort_line(err, kStartFailedLine, ran.error().sentence());
    return kExitStartupAborted;
  }
  // On success the host's own exit code is returned.
  return *ran;
}

}  // namespace kivo::app
