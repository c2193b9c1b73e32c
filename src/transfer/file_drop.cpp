/*
 * Turns files dropped on the viewer window into the session's pending drop. The host route accepts
 * only a drop event on the viewer window once the technician check passes, and stores the event's
 * paths while ignoring the outcome. The native route installs a handler on the viewer window that
 * calls native_drop, which parses the drop's block, checks that the point lies inside the view and
 * stores the paths. It then emits either the position or an error sentence to the window.
 */
#include "transfer/file_drop.h"

#include <utility>

#include "remote/viewer_session.h"
#include "transfer/hdrop.h"
#include "transfer/sharing_operations.h"

namespace kivo::transfer {
namespace {

bool inside(platform::PhysicalPosition point, platform::PhysicalSize view) {
  // Half-open bounds: in an 800×600 view, x = 800 is outside; a view with a zero side refuses
  // every point.
  return view.width >= 1 && view.height >= 1 && point.x >= 0 && point.x < view.width &&
         point.y >= 0 && point.y < view.height;
}

// The paths of the drop, kept for remote_files_drop; the sentence the page hears otherwise.
Result<void> keep_drop(const std::weak_ptr<remote::RemoteState>& state,
                       const platform::NativeDrop& drop) {
  auto paths = parse_hdrop(drop.files);
  if (!paths) return std::unexpected(std::move(paths.error()));
  // A block that parses to no paths is reported as no file dropped, not as a failure.
  if (paths->empty()) return error_from_static(no_dropped_file_sentence);
  if (!inside(drop.point, drop.view)) return error_from_static(native_drop_failed_sentence);
  const auto remote = state.lock();
  // The state is held weakly; once the session state is gone the drop fails with the general
  // sentence.
  if (!remote) return error_from_static(native_drop_failed_sentence);
  return store_dropped_paths(*remote, std::move(*paths));
}

}  // namespace

void on_viewer_drag_drop(const std::function<Result<void>()>& require_technician_session,
                         remote::RemoteState& state, const platform::WindowPtr& window,
                         const platform::DragEvent& event) {
  if (event.kind != platform::DragEventKind::kDrop || !window ||
      window->label() != remote::viewer_window_label) {
    return;
  }
  // An empty function counts as a failed sign-in check; the store's result is discarded too.
  if (!require_technician_session || !require_technician_session()) return;
  (void)store_dropped_paths(state, event.paths);
}

Result<void> install_native_drop(platform::App& app, const platform::WindowPtr& window,
                                 std::weak_ptr<remote::RemoteState> state) {
  if (!window || window->label() != remote::viewer_window_label || !window->native_handle()) {
    return error_from_static(native_drop_failed_sentence);
  }
  if (!app.is_ui_thread()) return error_from_static(drop_thread_sentence);
  // The window holds its handler: the handler holds the window only weakly.
  std::weak_ptr<platform::Window> weak = window;
  return window->set_native_drop_handler(
      [weak = std::move(weak), state = std::move(state)](const platform::NativeDrop& drop) {
        // The window is locked on each drop; a window that is already gone makes the drop do
        // nothing.
        if (const auto target = weak.lock()) native_drop(*target, state, drop);
      });
}

void install_native_drop_on_ui_thread(platform::App& app, platform::WindowPtr window,
                                      std::weak_ptr<remote::RemoteState> state) {
  (void)app.run_on_ui([&app, window = std::move(window), state = std::move(state)] {
    (void)install_native_drop(app, window, state);
  });
}

void native_drop(platform::Window& window, const std::weak_ptr<remote::RemoteState>& state,
                 const platform::NativeDrop& drop) {
  auto kept = keep_drop(state, drop);
  if (kept) {
    const nlohmann::ordered_json payload{
        {"position", {{"x", drop.point.x}, {"y", drop.point.y}}}};
    // Only a successful emit ends here; a failed emit is turned into the error event so the page
    // still hears something.
    if (window.emit(file_drop_event, payload)) return;
    kept = error_from_static(native_drop_failed_sentence);
  }
  (void)window.emit(file_drop_error_event, kept.error().sentence());
}

}  // namespace kivo::transfer
