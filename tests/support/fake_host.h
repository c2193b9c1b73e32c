// A headless web-view host with a real UI thread of its own: hooks and window operations run
// there exactly as with the WebKitGTK host, and operations from other threads wait for it. It
// records the windows created, the operations called on them, the scripts evaluated, the events
// emitted and every page call with its reply; a test can make any window operation (or the
// creation of a window) fail, and can act as the pages: invoke a command, ask for a host
// operation, load a page, ask to close a window, drag files.
#pragma once

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/host.h"

namespace kivo::test_support {

// What a page received for one call.
struct ReplyRecord {
  platform::ReplyBody body;

  bool is_json() const { return std::holds_alternative<nlohmann::ordered_json>(body); }
  bool is_bytes() const { return std::holds_alternative<std::vector<std::uint8_t>>(body); }
  bool is_error() const { return std::holds_alternative<Error>(body); }
  // The JSON value; null when the reply was not JSON.
  nlohmann::ordered_json json() const;
  std::vector<std::uint8_t> bytes() const;
  // The sentence; empty when the reply was not an error.
  std::string error() const;
};

// One page call: who asked what, and the reply once there is one.
struct InvocationRecord {
  std::string window;
  std::string command;
  nlohmann::json args;
  std::optional<ReplyRecord> reply;
};

// One window operation as called; `ok` is false when it failed.
struct WindowOperation {
  std::string name;    // "set_title", "show", "eval", ... as the Window member is named
  std::string detail;  // the argument in short form ("1100x760", "true"), or empty
  bool ok = true;
};

struct EmittedEvent {
  std::string target;  // the window's label, or "*" for App::emit_all
  std::string event;
  nlohmann::ordered_json payload;
};

// A window as the fake knows it; destroyed windows keep their last state.
struct FakeWindowState {
  platform::WindowSpec spec;
  std::string title;
  platform::LogicalSize size;
  std::optional<platform::LogicalSize> min_size;
  bool visible = false;
  bool decorations = true;
  bool fullscreen = false;
  bool minimized = false;
  bool focused = false;
  bool destroyed = false;
  std::string page;  // the page loaded last
  std::vector<WindowOperation> operations;
  std::vector<std::string> scripts;
};

class FakeHost final : public platform::Host {
 public:
  FakeHost();
  ~FakeHost() override;  // ends the loop if it still runs and joins the UI thread
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  // start() and then wait().
  Result<int> run(platform::HostConfig config, platform::Hooks hooks) override;

  // Starts the UI thread, opens the initial windows and runs on_setup there. On failure the
  // loop has already ended.
  Result<void> start(platform::HostConfig config, platform::Hooks hooks);
  // Waits until App::exit or until the last window is gone; the exit code.
  int wait();
  platform::App& app();

  // The pages' side. Each is carried out on the UI thread; the futures become ready when the
  // reply is given (which a command handler may do later, from any thread).
  std::future<ReplyRecord> invoke(std::string_view label, std::string command,
                                  nlohmann::json args = nlohmann::json::object());
  std::future<ReplyRecord> host_operation(std::string_view label, std::string operation);
  void page_load(std::string_view label, platform::PageLoadState state);
  // True when the window-event hook prevented the close.
  bool request_close(std::string_view label);
  // A file drag over the window, routed as the real host does (platform/file_drag.h).
  void drag(std::string_view label, platform::DragEvent event);
  // Returns once everything queued for the UI thread before it has run.
  void sync();

  // Records.
  std::vector<platform::WindowSpec> created_windows() const;
  // The latest window with this label, also when destroyed.
  std::optional<FakeWindowState> window_state(std::string_view label) const;
  std::vector<std::string> operation_names(std::string_view label) const;
  std::vector<EmittedEvent> events() const;
  std::vector<InvocationRecord> invocations() const;

  // Failures. A failing operation answers kWindowOperationFailedSentence and changes nothing.
  // Sizes the real host refuses (platform/host_support.h) fail the same way, recorded as failed.
  void fail_operation(std::string label, std::string operation);
  void fail_create_window(std::string label);
  void clear_failures();
  // What current_monitor reports (a 1920x1080 monitor at scale 1 by default).
  void set_monitor(std::optional<platform::Monitor> monitor);

  struct Core;

 private:
  std::shared_ptr<Core> core_;
  std::jthread ui_thread_;
};

}  // namespace kivo::test_support
