#include "platform/linux/webkit_window.h"

#include "platform/file_drag.h"
#include "platform/linux/webkit_app.h"
#include "platform/linux/webkit_bridge.h"
#include "platform/linux/webkit_bridge_script.h"
#include "platform/linux/webkit_scheme.h"
#include "platform/linux/webkit_script_dialog.h"

namespace kivo::platform::linux_host {

// --- UI thread ----------------------------------------------------------------------------

const char* WebKitWindow::current_uri() const {
  return view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
}

void WebKitWindow::eval_now(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void WebKitWindow::emit_now(std::string_view event, const nlohmann::ordered_json& payload) {
  // Events carry the program's data: only its own documents receive them.
  if (alive() && is_program_document(current_uri())) {
    eval_now(event_script(event, payload));
  }
}

void WebKitWindow::minimize_now() { gtk_window_iconify(GTK_WINDOW(window_)); }

void WebKitWindow::start_dragging_now() {
  // A move needs the pointer press that started it; the page asks right after the press.
  if (last_press_) {
    gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(last_press_->button),
                               last_press_->x_root, last_press_->y_root, last_press_->time);
  }
}

void WebKitWindow::close_request_now() {
  if (!alive()) {
    return;
  }
  const auto keep_alive = shared_from_this();  // through the hook and the destruction
  WindowEvent event(WindowEventKind::kCloseRequested);
  report(event);
  if (!event.close_prevented()) {
    destroy_now();
  }
}

void WebKitWindow::report(WindowEvent& event) {
  if (const auto& hook = app_.hooks().on_window_event) {
    hook(shared_from_this(), event);
  }
}

void WebKitWindow::destroy_now() {
  if (window_ != nullptr) {
    gtk_widget_destroy(window_);  // on_destroy runs before this returns
  }
}

void WebKitWindow::deliver_drag(const DragEvent& event) {
  const auto self = shared_from_this();
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view_));
  // The handler may replace itself while it runs.
  const NativeDropHandler native = native_drop_;
  FileDragRoute route{
      .hook = {},
      .page = [this](std::string_view name, const nlohmann::ordered_json& payload) {
        emit_now(name, payload);
      },
      .native = &native,
      .view = {gtk_widget_get_allocated_width(GTK_WIDGET(view_)) * scale,
               gtk_widget_get_allocated_height(GTK_WIDGET(view_)) * scale}};
  if (const auto& hook = app_.hooks().on_webview_event) {
    route.hook = [&] { hook(self, event); };
  }
  route_file_drag(event, route);
}

void WebKitWindow::on_destroyed() {
  if (window_ == nullptr) {
    return;
  }
  const auto keep_alive = shared_from_this();  // forget_window drops the app's reference
  drag_.reset();
  g_signal_handlers_disconnect_by_data(content_.get(), this);
  webkit_user_content_manager_unregister_script_message_handler(content_.get(), kChannelName);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  window_ = nullptr;
  g_object_unref(view_);
  view_ = nullptr;
  content_.reset();
  WindowEvent event(WindowEventKind::kDestroyed);
  report(event);
  app_.forget_window(label_);
}

// --- signals ------------------------------------------------------------------------------

gboolean WebKitWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) noexcept {
  static_cast<WebKitWindow*>(self)->close_request_now();
  return TRUE;  // the hook decided; GTK must not destroy the window on its own
}

void WebKitWindow::on_destroy(GtkWidget*, gpointer self) noexcept {
  static_cast<WebKitWindow*>(self)->on_destroyed();
}

gboolean WebKitWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  WindowEvent event(WindowEventKind::kFocused);
  static_cast<WebKitWindow*>(data)->report(event);
  return FALSE;
}

gboolean WebKitWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  WindowEvent event(WindowEventKind::kUnfocused);
  static_cast<WebKitWindow*>(data)->report(event);
  return FALSE;
}

gboolean WebKitWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) noexcept {
  auto& self = *static_cast<WebKitWindow*>(data);
  if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
    self.last_press_ = Press{.button = event->button,
                             .x_root = static_cast<gint>(event->x_root),
                             .y_root = static_cast<gint>(event->y_root),
                             .time = event->time};
  }
  return FALSE;
}

void WebKitWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent load, gpointer data) noexcept {
  auto& self = *static_cast<WebKitWindow*>(data);
  if (load != WEBKIT_LOAD_STARTED && load != WEBKIT_LOAD_FINISHED) {
    return;
  }
  const char* uri = self.current_uri();
  const PageLoad event{.state = load == WEBKIT_LOAD_STARTED ? PageLoadState::kStarted
                                                            : PageLoadState::kFinished,
                       .url = uri != nullptr ? uri : ""};
  if (const auto& hook = self.app_.hooks().on_page_load) {
    hook(self.shared_from_this(), event);
  }
}

gboolean WebKitWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer) noexcept {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (navigation_allowed(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      // Anything the view cannot show would become a download.
      if (webkit_response_policy_decision_is_mime_type_supported(
              WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    default:
      webkit_policy_decision_ignore(decision);
      return TRUE;
  }
}

GtkWidget* WebKitWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) noexcept {
  return nullptr;  // pages never open web views of their own
}

gboolean WebKitWindow::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                       WebKitHitTestResult*, gpointer) noexcept {
  return TRUE;
}

gboolean WebKitWindow::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                             gpointer) noexcept {
  webkit_permission_request_deny(request);
  return TRUE;
}

gboolean WebKitWindow::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog,
                                        gpointer data) noexcept {
  return show_script_dialog(GTK_WINDOW(static_cast<WebKitWindow*>(data)->window_), dialog);
}

gboolean WebKitWindow::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                         WebKitScriptMessageReply* reply, gpointer self) noexcept {
  handle_page_message(*static_cast<WebKitWindow*>(self), value, reply);
  return TRUE;
}

}  // namespace kivo::platform::linux_host
