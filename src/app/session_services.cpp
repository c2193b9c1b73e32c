/*
 * Builds the pairing area's session lifecycle from the registered states, and the shell services
 * that act on it. Start-up builds the lifecycle once. start_background_loops copies it, adds a
 * saved-access poll loop bound to the app, and hands the copy to the pairing loops. The returned
 * handle keeps those loops alive. close_window uses the shell's lifecycle, and drag-drop looks up
 * its states on each event.
 */
#include "app/session_services.h"

#include <atomic>

#include "account/auth_state.h"
#include "app/startup_gate.h"
#include "commands/saved_poll_loop.h"
#include "pairing/background_loops.h"
#include "pairing/pairing_session.h"
#include "pairing/pairing_state.h"
#include "pairing/session_lifecycle.h"
#include "pairing/window_close.h"
#include "remote/remote_state.h"
#include "remote/viewer_window_state.h"
#include "saved/resident_tray.h"
#include "saved/saved_state.h"
#include "transfer/file_drop.h"

namespace kivo::app {

std::shared_ptr<const pairing::SessionLifecycle> build_session_lifecycle(
    const StateRegistry& states, const pairing::RemoteDesktop& remote) {
  // Each state may be null when it is not registered.
  auto lifecycle = std::make_shared<pairing::SessionLifecycle>();
  lifecycle->pairing = states.get<pairing::PairingState>();
  lifecycle->auth = states.get<account::AuthState>();
  lifecycle->saved = states.get<saved::SavedMachinesState>();
  lifecycle->viewer = states.get<remote::ViewerWindowState>();
  if (auto resident = states.get<ResidentMode>()) {
    // This aliasing pointer shares ownership of the ResidentMode while pointing at its hidden
    // flag, so the flag lives as long as any holder.
    lifecycle->resident_hidden = std::shared_ptr<std::atomic<bool>>(resident, &resident->hidden);
  }
  lifecycle->remote = remote;
  // The tray close is set only when a pairing state is registered with the role "client".
  if (lifecycle->pairing && lifecycle->pairing->role == "client") {
    lifecycle->close_resident_tray = [] { saved::close_resident_tray(pairing::pairing_clock()); };
  }
  return lifecycle;
}

ShellServices session_services() {
  ShellServices services;
  // The tray runs on the pairing clock.
  services.start_resident_tray = [] { return saved::start_resident_tray(pairing::pairing_clock()); };
  services.start_background_loops = [](Shell& shell,
                                       platform::App& app) -> std::shared_ptr<void> {
    // The saved-access loop shows the main window after a claim, so it is bound to the app here.
    auto life = std::make_shared<pairing::SessionLifecycle>(*shell.lifecycle);
    // The copy is made because the shell's lifecycle is const. The poll loop is added only when
    // the saved-machines state is registered.
    if (life->saved) {
      saved::PollLoopDeps deps{.saved = life->saved,
                               .pairing = life->pairing,
                               .require_technician_session = {},
                               .remote = life->remote,
                               .resident_hidden = life->resident_hidden,
                               .show_main_window = [&app] {
                                 // The app is captured by reference, so the loops must end before
                                 // it goes. Start-up releases them after the event loop. A missing
                                 // "main" window is skipped, and both results are ignored.
                                 if (auto main = app.window("main")) {
                                   (void)main->unminimize();
                                   (void)main->show();
                                 }
                               }};
      if (auto auth = life->auth) {
        // auth is captured by value, so the sign-in state outlives this scope.
        deps.require_technician_session = [auth] { return account::require_technician_session(*auth); };
      }
      // The deps move into the loop, which runs until its stop token is requested.
      life->saved_poll_loop = [deps = std::move(deps)](std::stop_token stop) {
        saved::saved_poll_loop(deps, std::move(stop));
      };
    }
    // The returned handle is what keeps the loops running.
    return pairing::start_background_loops(std::move(life), app);
  };
  services.close_window = [](Shell& shell, platform::App& app, const platform::WindowPtr& window) {
    // This dereferences shell.lifecycle, so start-up must have set it.
    pairing::main_window_close(*shell.lifecycle, app, window);
  };
  services.on_viewer_drag_drop = [](Shell& shell, const platform::WindowPtr& window,
                                    const platform::DragEvent& event) {
    const auto auth = shell.states.get<account::AuthState>();
    const auto state = shell.states.get<remote::RemoteState>();
    // An event arriving when either state is not registered is ignored.
    if (!auth || !state) return;
    transfer::on_viewer_drag_drop([&auth] { return account::require_technician_session(*auth); },
                                  *state, window, event);
  };
  return services;
}

const pairing::RemoteDesktop& remote_desktop_of(const Shell& shell) {
  // A static empty value keeps the returned reference valid when the shell has no lifecycle.
  static const pairing::RemoteDesktop none;
  return shell.lifecycle ? shell.lifecycle->remote : none;
}

}  // namespace kivo::app
