// One host window: a GTK toplevel holding a WebKit web view that shows a page of the program's
// scheme. Operations called from other threads are carried out on the UI thread; the *_now
// members are for the UI thread only (bridge, drag handling, the app). Building the window and the
// operations are in webkit_window.cpp; the UI-thread steps and the GTK and WebKit signal handlers
// in webkit_window_events.cpp.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/host.h"
#include "platform/linux/webkit_drag.h"
#include "platform/linux/webkit_gobject.h"
#include "platform/ui_inbox.h"

namespace kivo::platform::linux_host {

class WebKitApp;

class WebKitWindow final : public Window, public std::enable_shared_from_this<WebKitWindow> {
 public:
  WebKitWindow(WebKitApp& app, std::string label);
  ~WebKitWindow() override;
  WebKitWindow(const WebKitWindow&) = delete;
  WebKitWindow& operator=(const WebKitWindow&) = delete;

  // Creates the GTK window and web view and starts loading the page. UI thread.
  Result<void> build(const WindowSpec& spec);

  const std::string& label() const override { return label_; }
  Result<void> set_title(std::string title) override;
  Result<void> set_size(LogicalSize size) override;
  Result<void> set_min_size(LogicalSize size) override;
  Result<void> center() override;
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> set_focus() override;
  Result<void> minimize() override;
  Result<void> unminimize() override;
  Result<void> set_fullscreen(bool fullscreen) override;
  Result<bool> is_fullscreen() override;
  Result<void> set_decorations(bool decorations) override;
  Result<void> eval(std::string script) override;
  Result<void> reload() override;
  Result<void> request_close() override;
  Result<void> destroy() override;
  Result<void> emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  Result<std::optional<Monitor>> current_monitor() override;
  Result<NativeHandle> native_handle() override;
  Result<void> set_native_drop_handler(NativeDropHandler handler) override;

  // UI thread only.
  WebKitApp& app() const { return app_; }
  bool alive() const { return window_ != nullptr; }
  WebKitWebView* web_view() const { return view_; }
  // The address of the document now shown, or nullptr.
  const char* current_uri() const;
  // The key the window's bridge puts into every message.
  const std::string& bridge_key() const { return bridge_key_; }
  void eval_now(const std::string& script);
  void emit_now(std::string_view event, const nlohmann::ordered_json& payload);
  void minimize_now();
  void start_dragging_now();
  // Asks the window-event hook; destroys the window unless the hook prevents the close.
  void close_request_now();
  void destroy_now();
  void deliver_drag(const DragEvent& event);

 private:
  // Runs work(WebKitWindow&) on the UI thread while the window is alive.
  template <class F>
  auto on_ui(F work);
  void connect_signals();
  // Hands the event to the application's window-event hook, when it has one.
  void report(WindowEvent& event);
  void on_destroyed();
  // Sets the size asked for, within the work area, and centres the window on it.
  void resize_now(int width, int height);
  // Centres the window, at the size last asked for, on its monitor's work area.
  void center_now();
  // The work area of the window's monitor (the primary one before the window is on screen).
  GdkRectangle work_area() const;
  void apply_min_size(int width, int height);

  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self) noexcept;
  static void on_destroy(GtkWidget* widget, gpointer self) noexcept;
  static gboolean on_focus_in(GtkWidget* widget, GdkEvent* event, gpointer self) noexcept;
  static gboolean on_focus_out(GtkWidget* widget, GdkEvent* event, gpointer self) noexcept;
  static gboolean on_button_press(GtkWidget* widget, GdkEventButton* event,
                                  gpointer self) noexcept;
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) noexcept;
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self) noexcept;
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action,
                              gpointer self) noexcept;
  static gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                  WebKitHitTestResult* hit, gpointer self) noexcept;
  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                        gpointer self) noexcept;
  static gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog,
                                   gpointer self) noexcept;
  static gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self) noexcept;

  struct Press {
    guint button = 0;
    gint x_root = 0;
    gint y_root = 0;
    guint32 time = 0;
  };

  WebKitApp& app_;
  std::shared_ptr<UiInbox> inbox_;
  std::string label_;
  std::string bridge_key_;
  GtkWidget* window_ = nullptr;  // owned by GTK; null once destroyed
  WebKitWebView* view_ = nullptr;
  GObjectPtr<WebKitUserContentManager> content_;
  std::optional<Press> last_press_;
  struct Extent {
    int width = 0;
    int height = 0;
  };
  Extent size_;  // the size last asked for
  std::unique_ptr<DragTracker> drag_;
  NativeDropHandler native_drop_;
};

}  // namespace kivo::platform::linux_host
