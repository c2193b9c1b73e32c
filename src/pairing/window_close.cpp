/*
 * Handles a window close. The client's main window may only be hidden to the tray. Otherwise
 * remote desktop is stopped and waited for, and the pairing session is ended. The viewer session
 * is cleared and windows destroyed only when neither leaves something behind. A blocked close
 * leaves every window open and sends the failing sentence to all pages.
 */
#include "pairing/window_close.h"

#include "pairing/pairing_state.h"
#include "pairing/remote_desktop.h"
#include "pairing/session_end.h"
#include "pairing/session_lifecycle.h"
#include "remote/viewer_session.h"
#include "saved/saved_state.h"
#include "saved/tray_signals.h"

namespace kivo::pairing {
namespace {

constexpr std::string_view main_window_label = "main";

void emit_to_pages(platform::App& app, std::string_view event, nlohmann::ordered_json payload) {
  (void)app.emit_all(event, payload);
}

// The client's main window goes to the notification area while a saved grant keeps the access
// open and the icon is there to bring it back.
bool hides_to_tray(const SessionLifecycle& life, std::string_view label) {
  // All four must hold: the main window, the client edition, saved state with an active grant, and
  // the tray icon present.
  return label == main_window_label && life.pairing->role == "client" && life.saved &&
         life.saved->has_active_grants.load() && saved::tray_icon_present.load();
}

void hide_to_tray(const SessionLifecycle& life, platform::App& app, platform::Window& window) {
  // When a flag is given, it is set before the window hides and the pages are told.
  if (life.resident_hidden) life.resident_hidden->store(true);
  (void)window.hide();
  emit_to_pages(app, resident_hidden_event, nullptr);
}

}  // namespace

void main_window_close(const SessionLifecycle& life, platform::App& app,
                       const platform::WindowPtr& window) {
  if (!window) return;
  const std::string label = window->label();
  if (hides_to_tray(life, label)) {
    hide_to_tray(life, app, *window);
    return;
  }
  const auto stopped = stop_remote_and_wait(life.remote);
  // The session is ended even when stopping remote desktop failed; that stop failure is then
  // reported first.
  const auto ended = end_pairing_session(*life.pairing, EndCondition{EndCondition::Always{}});
  if (!stopped) {
    emit_to_pages(app, close_blocked_event, stopped.error().sentence());
    return;
  }
  // A failed end still lets the close go on when pairing_is_clean reports nothing left on the
  // computer.
  if (!ended && !pairing_is_clean(*life.pairing)) {
    emit_to_pages(app, close_blocked_event, ended.error().sentence());
    return;
  }
  // A grant may have been given while the attendance ended.
  if (hides_to_tray(life, label)) {
    hide_to_tray(life, app, *window);
    return;
  }
  (void)remote::clear_viewer_session(*life.viewer);
  if (label == main_window_label) {
    if (life.pairing->role == "client" && life.close_resident_tray) life.close_resident_tray();
    if (const auto viewer = app.window(remote::viewer_window_label)) (void)viewer->destroy();
  }
  (void)window->destroy();
  // Closing the viewer shows and focuses main again, if that window exists.
  if (label == remote::viewer_window_label) {
    if (const auto main = app.window(main_window_label)) {
      (void)main->show();
      (void)main->set_focus();
    }
  }
}

}  // namespace kivo::pairing
