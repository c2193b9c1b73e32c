/*
 * Runs the WebKitGTK side of the program on one UI thread. Other threads reach it through a
 * UiInbox whose wake-up queues an idle callback on the default GLib main context. create_window
 * and emit_all go through call_on_ui, while run_on_ui and exit post to the inbox. start builds the
 * data manager, the web context, the scheme, automation and settings, opens the inbox and creates
 * the configured windows; loop runs the main loop; finish destroys the remaining windows, lets
 * GLib settle, then releases the context and the loop. windows_ and exit_code_ are shared across
 * threads under mutex_.
 */
#include "platform/linux/webkit_app.h"

#include <filesystem>
#include <vector>

#include "platform/linux/webkit_automation.h"
#include "platform/linux/webkit_scheme.h"
#include "platform/linux/webkit_window.h"

namespace kivo::platform::linux_host {
namespace {

// Each wake-up owns its own weak_ptr; once the inbox is gone lock fails and nothing runs.
// G_SOURCE_REMOVE makes each wake-up run once.
gboolean run_inbox(gpointer data) noexcept {
  if (const auto inbox = static_cast<std::weak_ptr<UiInbox>*>(data)->lock()) {
    inbox->run_pending();
  }
  return G_SOURCE_REMOVE;
}

// GLib calls this when the idle source is removed, freeing the weak_ptr copy made for that
// wake-up.
void forget_inbox(gpointer data) noexcept { delete static_cast<std::weak_ptr<UiInbox>*>(data); }

// An inbox woken through the default GLib main context, which the UI thread iterates.
std::shared_ptr<UiInbox> make_glib_inbox() {
  // The wake lambda holds a shared_ptr to a weak_ptr, not to the inbox, so the inbox does not keep
  // itself alive. A wake before the assignment below would post an empty weak_ptr whose lock does
  // nothing.
  auto handle = std::make_shared<std::weak_ptr<UiInbox>>();
  auto inbox = std::make_shared<UiInbox>([handle] {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_inbox, new std::weak_ptr<UiInbox>(*handle),
                    forget_inbox);
  });
  *handle = inbox;
  return inbox;
}

// Bounded so that a page that keeps scheduling work cannot hold the shutdown.
constexpr int kSettleIterations = 200;

}  // namespace

WebKitApp::WebKitApp() : inbox_(make_glib_inbox()) {}

WebKitApp::~WebKitApp() = default;

Result<void> WebKitApp::start(HostConfig config, Hooks hooks) {
  // Stored first because windows read them through config() and hooks() while they are built.
  config_ = std::move(config);
  hooks_ = std::move(hooks);
  {
    // Cleared so that a second run starts without the windows or exit code of an earlier one.
    std::lock_guard lock(mutex_);
    windows_.clear();
    exit_code_.reset();
  }
  // With no data_directory and an empty identifier, data goes to the user data dir plus "kivo";
  // with data_directory set, the cache goes in its "cache" subfolder.
  const std::string folder = config_.identifier.empty() ? "kivo" : config_.identifier;
  const std::filesystem::path data = config_.data_directory.empty()
                                         ? std::filesystem::path(g_get_user_data_dir()) / folder
                                         : config_.data_directory;
  const std::filesystem::path cache = config_.data_directory.empty()
                                          ? std::filesystem::path(g_get_user_cache_dir()) / folder
                                          : config_.data_directory / "cache";
  auto manager = adopt(webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                       "base-cache-directory", cache.c_str(),
                                                       nullptr));
  context_ = adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  // The handler is moved out of config_, so config_.scheme_handler holds a moved-from value after
  // this.
  scheme_handler_ = std::make_shared<const SchemeHandler>(std::move(config_.scheme_handler));
  register_program_scheme(context_.get(), scheme_handler_);
  // A driver's session opens no window of its own: it is handed the first window's view.
  allow_automation(context_.get(), [this]() -> WebKitWebView* {
    if (config_.windows.empty()) {
      return nullptr;
    }
    const auto first = window(config_.windows.front().label);
    return first != nullptr ? std::static_pointer_cast<WebKitWindow>(first)->web_view() : nullptr;
  });
  settings_ = adopt(webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
      "enable-back-forward-navigation-gestures", FALSE, "enable-javascript", TRUE,
      "enable-html5-local-storage", TRUE,
      // The pages are flat documents. Composited without a graphics processor (a virtual
      // display, a remote desktop session), every frame of anything that moves costs the whole
      // window in software; painted directly, it costs the few pixels that changed.
      "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr));
  // A null context means the default main context, the same one the inbox's idle callbacks are
  // queued on.
  loop_ = g_main_loop_new(nullptr, FALSE);
  inbox_->open();
  for (const auto& spec : config_.windows) {
    // The first failure stops start; windows already created stay in windows_ until finish.
    if (auto created = create_window_now(spec); !created) {
      return std::unexpected(created.error());
    }
  }
  return {};
}

int WebKitApp::loop() {
  {
    std::lock_guard lock(mutex_);
    // An exit requested before the loop runs returns its code without running the loop.
    if (exit_code_) {
      return *exit_code_;
    }
  }
  g_main_loop_run(loop_);
  std::lock_guard lock(mutex_);
  // A loop ended by the last window closing, with no exit call, returns 0.
  return exit_code_.value_or(0);
}

void WebKitApp::finish() {
  inbox_->close();
  std::vector<std::shared_ptr<WebKitWindow>> left;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [label, window] : windows_) {
      left.push_back(window);
    }
  }
  for (const auto& window : left) {
    window->destroy_now();
  }
  // Let the views finish going away before their context does.
  for (int i = 0; i < kSettleIterations && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  {
    std::lock_guard lock(mutex_);
    windows_.clear();
  }
  scheme_handler_.reset();
  settings_.reset();
  context_.reset();
  if (loop_ != nullptr) {
    g_main_loop_unref(loop_);
    loop_ = nullptr;
  }
  hooks_ = Hooks{};
}

WindowPtr WebKitApp::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  const auto found = windows_.find(label);
  return found != windows_.end() ? found->second : nullptr;
}

Result<WindowPtr> WebKitApp::create_window(WindowSpec spec) {
  // The spec is moved into the task, and create_window_now runs on the UI thread through
  // call_on_ui.
  return call_on_ui(*inbox_, [this, spec = std::move(spec)] { return create_window_now(spec); });
}

Result<WindowPtr> WebKitApp::create_window_now(const WindowSpec& spec) {
  // A duplicate label fails with kWindowExistsSentence and builds nothing.
  if (window(spec.label) != nullptr) {
    return error_from_static(kWindowExistsSentence);
  }
  auto created = std::make_shared<WebKitWindow>(*this, spec.label);
  // A window whose build fails is never registered, so forget_window is not needed for it.
  if (auto built = created->build(spec); !built) {
    return std::unexpected(built.error());
  }
  std::lock_guard lock(mutex_);
  windows_.emplace(spec.label, created);
  return created;
}

Result<void> WebKitApp::emit_all(std::string_view event, const nlohmann::ordered_json& payload) {
  return call_on_ui(*inbox_, [this, event, &payload]() -> Result<void> {
    // Targets are copied under the lock so that emit_now runs without holding mutex_.
    std::vector<std::shared_ptr<WebKitWindow>> targets;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [label, window] : windows_) {
        targets.push_back(window);
      }
    }
    for (const auto& window : targets) {
      window->emit_now(event, payload);
    }
    return {};
  });
}

Result<void> WebKitApp::run_on_ui(std::function<void()> task) {
  // A false return from post is reported as kHostStoppedSentence.
  if (!inbox_->post([task = std::move(task)] { task(); })) {
    return error_from_static(kHostStoppedSentence);
  }
  return {};
}

void WebKitApp::exit(int code) {
  {
    std::lock_guard lock(mutex_);
    // The first code wins: exit(2) and then exit(3) make loop return 2.
    if (!exit_code_) {
      exit_code_ = code;
    }
  }
  // On the UI thread the loop is quit at once; from any other thread the quit is posted to run
  // there.
  if (inbox_->on_ui_thread()) {
    quit_now();
  } else {
    inbox_->post([this] { quit_now(); });
  }
}

bool WebKitApp::is_ui_thread() const { return inbox_->on_ui_thread(); }

void WebKitApp::forget_window(const std::string& label) {
  bool last = false;
  {
    std::lock_guard lock(mutex_);
    windows_.erase(label);
    last = windows_.empty();
  }
  // quit_now is called after the lock is released, and only when this removal emptied the map.
  if (last) {
    quit_now();
  }
}

void WebKitApp::quit_now() {
  // Quitting only a running loop makes this a no-op before loop() starts or after it returns.
  if (loop_ != nullptr && g_main_loop_is_running(loop_)) {
    g_main_loop_quit(loop_);
  }
}

}  // namespace kivo::platform::linux_host
