/*
 * One top-level GTK window and its web view. build, on the UI thread, creates a user content
 * manager with the bridge script and a random per-window key, the view and the window, the signal
 * handlers and the drag tracker, then loads the page. Each public operation runs through on_ui,
 * which queues the work on the app's inbox with a shared reference to the window and fails with
 * kWindowGoneSentence once the window is no longer alive. size_ records the size last asked for,
 * clamped to the work area, and center_now places the window by it.
 */
#include "platform/linux/webkit_window.h"

#include <gdk/gdkx.h>

#include <algorithm>

#include "base/random.h"
#include "platform/host_support.h"
#include "platform/linux/webkit_app.h"
#include "platform/linux/webkit_automation.h"
#include "platform/linux/webkit_bridge_script.h"
#include "platform/linux/webkit_scheme.h"

namespace kivo::platform::linux_host {

WebKitWindow::WebKitWindow(WebKitApp& app, std::string label)
    : app_(app), inbox_(app.inbox()), label_(std::move(label)) {}

WebKitWindow::~WebKitWindow() = default;

template <class F>
auto WebKitWindow::on_ui(F work) {
  using R = std::invoke_result_t<F&, WebKitWindow&>;
  // shared_from_this keeps the window alive until the queued work runs, so the window must already
  // be owned by a shared_ptr when any operation is called.
  return call_on_ui(*inbox_, [self = shared_from_this(), work = std::move(work)]() mutable -> R {
    if (!self->alive()) {
      return error_from_static(kWindowGoneSentence);
    }
    return work(*self);
  });
}

Result<void> WebKitWindow::build(const WindowSpec& spec) {
  // A size or minimum that these checks refuse fails the build before any GTK object is created.
  const auto width = window_extent(spec.size.width);
  const auto height = window_extent(spec.size.height);
  // Without a minimum, 0 by 0 is only validated; apply_min_size is not called for it.
  const LogicalSize minimum = spec.min_size.value_or(LogicalSize{0, 0});
  const auto min_width = window_min_extent(minimum.width);
  const auto min_height = window_min_extent(minimum.height);
  if (!width || !height || !min_width || !min_height) {
    return error_from_static(kWindowOperationFailedSentence);
  }
  content_ = adopt(webkit_user_content_manager_new());
  // A fresh key for each window, written into its bridge script so that the messages this script
  // sends carry it.
  bridge_key_ = base::random_hex(16);
  const std::string source = bridge_script(label_, bridge_key_);
  const std::string own_pages = std::string(kScheme) + "://*/*";
  const gchar* const allow[] = {own_pages.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content_.get(), script);
  // The manager holds its own reference, so this one is dropped.
  webkit_user_script_unref(script);
  // The detailed signal name limits the handler to messages on the kivo channel; it is connected
  // before the channel is registered.
  g_signal_connect(content_.get(), (std::string("script-message-with-reply-received::") +
                                    kChannelName).c_str(),
                   G_CALLBACK(on_script_message), this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content_.get(), kChannelName, nullptr)) {
    // On failure the handler is disconnected so no signal still points at this window.
    g_signal_handlers_disconnect_by_data(content_.get(), this);
    return error_from_static(kWindowOperationFailedSentence);
  }

  // g_object_ref_sink turns the new view's floating reference into the one view_ owns.
  view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", app_.web_context(), "user-content-manager",
      content_.get(), "settings", app_.settings(), "is-controlled-by-automation",
      automation_enabled() ? TRUE : FALSE, nullptr)));

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, spec.title.c_str());
  // Recorded for center_now, which must not rely on the size the window system reports.
  size_ = {*width, *height};
  gtk_window_set_default_size(window, *width, *height);
  gtk_window_set_resizable(window, spec.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(window, spec.decorations ? TRUE : FALSE);
  gtk_window_set_focus_on_map(window, spec.focus ? TRUE : FALSE);
  if (spec.center) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  }
  if (spec.transparent) {
    // Transparency applies only when the screen has an RGBA visual; otherwise the window stays
    // opaque without error.
    GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_));
    if (visual != nullptr) {
      gtk_widget_set_visual(window_, visual);
      gtk_widget_set_app_paintable(window_, TRUE);
      const GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(view_, &clear);
    }
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  // Signals are connected before the load starts so its first load and policy signals are handled.
  connect_signals();
  if (spec.min_size) {
    apply_min_size(*min_width, *min_height);
  }
  webkit_web_view_load_uri(view_, page_url(spec.page).c_str());
  if (spec.visible) {
    gtk_widget_show(window_);
  }
  return {};
}

void WebKitWindow::connect_signals() {
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(on_script_dialog), this);
  // Drag events from the tracker are forwarded to deliver_drag on the UI thread.
  drag_ = std::make_unique<DragTracker>(GTK_WIDGET(view_),
                                        [this](const DragEvent& event) { deliver_drag(event); });
}

// --- operations ---------------------------------------------------------------------------

Result<void> WebKitWindow::set_title(std::string title) {
  return on_ui([title = std::move(title)](WebKitWindow& self) -> Result<void> {
    gtk_window_set_title(GTK_WINDOW(self.window_), title.c_str());
    return {};
  });
}

Result<void> WebKitWindow::set_size(LogicalSize size) {
  return on_ui([size](WebKitWindow& self) -> Result<void> {
    const auto width = window_extent(size.width);
    const auto height = window_extent(size.height);
    // An invalid size fails with kWindowOperationFailedSentence and leaves the window unchanged.
    if (!width || !height) {
      return error_from_static(kWindowOperationFailedSentence);
    }
    self.resize_now(*width, *height);
    return {};
  });
}

void WebKitWindow::resize_now(int width, int height) {
  // A window never grows beyond its monitor's work area, and it is placed again around its new
  // size: grown around its old corner, it would reach past the screen's edge.
  const GdkRectangle area = work_area();
  // E.g. asking 3000 by 1000 on a 1920 by 1040 work area gives 1920 by 1000.
  size_ = {std::min(width, area.width), std::min(height, area.height)};
  gtk_window_set_default_size(GTK_WINDOW(window_), size_.width, size_.height);
  // The default size covers a window not yet shown; the resize covers one already mapped.
  gtk_window_resize(GTK_WINDOW(window_), size_.width, size_.height);
  center_now();
}

Result<void> WebKitWindow::set_min_size(LogicalSize size) {
  return on_ui([size](WebKitWindow& self) -> Result<void> {
    const auto width = window_min_extent(size.width);
    const auto height = window_min_extent(size.height);
    if (!width || !height) {
      return error_from_static(kWindowOperationFailedSentence);
    }
    self.apply_min_size(*width, *height);
    return {};
  });
}

void WebKitWindow::apply_min_size(int width, int height) {
  // GTK never lets a window below what its content needs; a hint of 0 leaves just that.
  GdkGeometry hints{};
  hints.min_width = width;
  hints.min_height = height;
  // Both zero passes no hint flags, dropping any earlier minimum; otherwise both values are set,
  // and a 0 in one dimension leaves just what the content needs there.
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints,
                                width == 0 && height == 0 ? GdkWindowHints{} : GDK_HINT_MIN_SIZE);
}

Result<void> WebKitWindow::center() {
  return on_ui([](WebKitWindow& self) -> Result<void> {
    self.center_now();
    return {};
  });
}

GdkRectangle WebKitWindow::work_area() const {
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkWindow* surface = gtk_widget_get_window(window_);
  // The window's own monitor once it is realized, else the primary monitor, else the first one.
  GdkMonitor* monitor = surface != nullptr ? gdk_display_get_monitor_at_window(display, surface)
                                           : gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  // G_MAXINT marks that no monitor was found; center_now checks for it.
  GdkRectangle area{0, 0, G_MAXINT, G_MAXINT};
  if (monitor != nullptr) {
    gdk_monitor_get_workarea(monitor, &area);
  }
  return area;
}

void WebKitWindow::center_now() {
  // The size asked for, not the one the X server reports: that one still is the old size until
  // the resize has gone through.
  const GdkRectangle area = work_area();
  if (area.width == G_MAXINT) {
    // Without a work area, GTK is left to center the window.
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    return;
  }
  // E.g. a work area at x 0 and 1920 wide with size_.width 800 gives x 560; a window wider than
  // the area is placed at the area's edge.
  gtk_window_move(GTK_WINDOW(window_), area.x + std::max(0, (area.width - size_.width) / 2),
                  area.y + std::max(0, (area.height - size_.height) / 2));
}

Result<void> WebKitWindow::show() {
  return on_ui([](WebKitWindow& self) -> Result<void> {
    gtk_widget_show(self.window_);
    return {};
  });
}

Result<void> WebKitWindow::hide() {
  return on_ui([](WebKitWindow& self) -> Result<void> {
    gtk_widget_hide(self.window_);
    return {};
  });
}

Result<void> WebKitWindow::set_focus() {
  return on_ui([](WebKitWindow& self) -> Result<void> {
    // Presenting raises the window and gives it the keyboard focus.
    gtk_window_present(GTK_WINDOW(self.window_));
    return {};
  });
}

Result<void> WebKitWindow::minimize() {
  return on_ui([](WebKitWindow& self) -> Result<void> {
    self.minimize_now();
    return {};
  });
}

Result<void> WebKitWindow::unminimize() {
  return on_ui([](WebKitWindow& self) -> Result<void> {
    gtk_window_deiconify(GTK_WINDOW(self.window_));
    return {};
  });
}

Result<void> WebKitWindow::set_fullscreen(bool fullscreen) {
  return on_ui([fullscreen](WebKitWindow& self) -> Result<void> {
    if (fullscreen) {
      gtk_window_fullscreen(GTK_WINDOW(self.window_));
    } else {
      gtk_window_unfullscreen(GTK_WINDOW(self.window_));
    }
    return {};
  });
}

Result<bool> WebKitWindow::is_fullscreen() {
  return on_ui([](WebKitWindow& self) -> Result<bool> {
    GdkWindow* surface = gtk_widget_get_window(self.window_);
    // A window not yet realized counts as not fullscreen.
    return surface != nullptr &&
           (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  });
}

Result<void> WebKitWindow::set_decorations(bool decorations) {
  return on_ui([decorations](WebKitWindow& self) -> Result<void> {
    gtk_window_set_decorated(GTK_WINDOW(self.window_), decorations ? TRUE : FALSE);
    return {};
  });
}

Result<void> WebKitWindow::eval(std::string script) {
  return on_ui([script = std::move(script)](WebKitWindow& self) -> Result<void> {
    self.eval_now(script);
    return {};
  });
}

Result<void> WebKitWindow::reload() {
  return on_ui([](WebKitWindow& self) -> Result<void> {
    webkit_web_view_reload(self.view_);
    return {};
  });
}

Result<void> WebKitWindow::request_close() {
  return on_ui([](WebKitWindow& self) -> Result<void> {
    self.close_request_now();
    return {};
  });
}

Result<void> WebKitWindow::destroy() {
  return on_ui([](WebKitWindow& self) -> Result<void> {
    self.destroy_now();
    return {};
  });
}

Result<void> WebKitWindow::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  return on_ui([event, &payload](WebKitWindow& self) -> Result<void> {
    self.emit_now(event, payload);
    return {};
  });
}

Result<std::optional<Monitor>> WebKitWindow::current_monitor() {
  return on_ui([](WebKitWindow& self) -> Result<std::optional<Monitor>> {
    // Realizing creates the GdkWindow, so even a hidden window can be placed on a monitor; with
    // none found the result is empty.
    gtk_widget_realize(self.window_);
    GdkWindow* surface = gtk_widget_get_window(self.window_);
    GdkMonitor* monitor =
        surface != nullptr
            ? gdk_display_get_monitor_at_window(gtk_widget_get_display(self.window_), surface)
            : nullptr;
    if (monitor == nullptr) {
      return std::nullopt;
    }
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    // Geometry comes in logical pixels and is scaled, e.g. 1920 by 1080 at scale 2 gives 3840 by
    // 2160.
    const int scale = gdk_monitor_get_scale_factor(monitor);
    return Monitor{.position = {area.x * scale, area.y * scale},
                   .size = {area.width * scale, area.height * scale},
                   .scale_factor = static_cast<double>(scale)};
  });
}

Result<NativeHandle> WebKitWindow::native_handle() {
  return on_ui([](WebKitWindow& self) -> Result<NativeHandle> {
    gtk_widget_realize(self.window_);
    GdkWindow* surface = gtk_widget_get_window(self.window_);
    // Only an X11 GdkWindow has an XID; any other backend fails the call.
    if (surface == nullptr || !GDK_IS_X11_WINDOW(surface)) {
      return error_from_static(kWindowOperationFailedSentence);
    }
    return static_cast<NativeHandle>(gdk_x11_window_get_xid(surface));
  });
}

Result<void> WebKitWindow::set_native_drop_handler(NativeDropHandler handler) {
  return on_ui([handler = std::move(handler)](WebKitWindow& self) mutable -> Result<void> {
    // Set on the UI thread, replacing any earlier handler.
    self.native_drop_ = std::move(handler);
    return {};
  });
}

}  // namespace kivo::platform::linux_host
