/*
 * Implements the start-up watchdog that the open command spawns for each new viewer window. After
 * the wait it stops the attendance's remote session and shows the failure page.
 */
#include "commands/viewer_watchdog.h"

#include <mutex>

#include "remote/session_clock.h"
#include "remote/viewer_session.h"

namespace kivo::remote {
namespace {

// Reads session_id under viewer.mutex, the mutex the open command holds while it binds it. An
// unset id counts as not held.
bool viewer_holds(ViewerWindowState& viewer, std::string_view session_id) {
  std::lock_guard lock(viewer.mutex);
  return viewer.session_id && *viewer.session_id == session_id;
}

}  // namespace

void viewer_startup_watchdog(platform::App& app, const std::shared_ptr<ViewerWindowState>& viewer,
                             const pairing::RemoteDesktop& remote, const std::string& session_id,
                             std::stop_token stop) {
  // A stop request during the wait returns without touching the session or the window.
  if (!remote_clock().sleep_unless_stopped(viewer_startup_limit, stop)) return;
  if (viewer->ready.load()) return;
  // A later window of the same attendance that has not reported ready is this watchdog's too.
  if (!viewer_holds(*viewer, session_id)) return;
  // The session is stopped only while the active remote session is still this one, so a newer
  // attendance keeps running.
  if (pairing::active_remote_session_id(remote) == session_id) {
    (void)pairing::stop_remote_session(remote);
  }
  const auto window = app.window(viewer_window_label);
  // When no viewer window exists, the watchdog ends after the session step.
  if (!window) return;
  (void)window->set_decorations(true);
  (void)window->eval(std::string(viewer_failure_script));
  (void)window->show();
}

}  // namespace kivo::remote
