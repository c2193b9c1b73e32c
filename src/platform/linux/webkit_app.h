// The application side of the WebKitGTK host: the web context with the program's scheme, the
// windows by label, the UI thread's inbox and the event loop of one run.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/host.h"
#include "platform/linux/webkit_gobject.h"
#include "platform/ui_inbox.h"

namespace kivo::platform::linux_host {

class WebKitWindow;

class WebKitApp final : public App {
 public:
  WebKitApp();
  ~WebKitApp() override;
  WebKitApp(const WebKitApp&) = delete;
  WebKitApp& operator=(const WebKitApp&) = delete;

  // One run, on the UI thread: start() prepares the web context and opens the inbox and the
  // initial windows; loop() runs until exit or the last window is gone; finish() destroys what
  // is left and closes the inbox.
  Result<void> start(HostConfig config, Hooks hooks);
  int loop();
  void finish();

  WindowPtr window(std::string_view label) override;
  Result<WindowPtr> create_window(WindowSpec spec) override;
  Result<void> emit_all(std::string_view event, const nlohmann::ordered_json& payload) override;
  Result<void> run_on_ui(std::function<void()> task) override;
  void exit(int code) override;
  bool is_ui_thread() const override;

  // UI thread, for the windows.
  const HostConfig& config() const { return config_; }
  const Hooks& hooks() const { return hooks_; }
  WebKitWebContext* web_context() const { return context_.get(); }
  WebKitSettings* settings() const { return settings_.get(); }
  const std::shared_ptr<UiInbox>& inbox() const { return inbox_; }
  // Called when a window has been destroyed; the last one ends the loop.
  void forget_window(const std::string& label);

 private:
  Result<WindowPtr> create_window_now(const WindowSpec& spec);
  void quit_now();

  std::shared_ptr<UiInbox> inbox_;
  HostConfig config_;
  // The run's scheme handler; the web context only watches it (see register_program_scheme).
  std::shared_ptr<const SchemeHandler> scheme_handler_;
  Hooks hooks_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitSettings> settings_;
  GMainLoop* loop_ = nullptr;

  std::mutex mutex_;  // guards windows_ and exit_code_
  std::map<std::string, std::shared_ptr<WebKitWindow>, std::less<>> windows_;
  std::optional<int> exit_code_;
};

}  // namespace kivo::platform::linux_host
