/*
 * Runs a scripted window host on its own UI thread for tests. start() launches a loop that sleeps
 * until the UiInbox wake callback fires, runs queued tasks, and ends on request_stop, exit or when
 * the last open window is destroyed. Window calls, invocations and host operations are posted to
 * that inbox, so window changes run on the UI thread. Recorded state (window states, events,
 * invocations, failures, monitor, exit code) sits in Core under one mutex, which test-side readers
 * take from any thread. FakeWindow sends each operation through act(), which checks destruction
 * and test-set failures and logs the operation before running it.
 */
#include "fake_host.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>

#include "platform/file_drag.h"
#include "platform/host_support.h"
#include "platform/ui_inbox.h"

namespace kivo::test_support {

using platform::App;
using platform::DragEvent;
using platform::HostConfig;
using platform::Hooks;
using platform::Invocation;
using platform::LogicalSize;
using platform::Monitor;
using platform::NativeHandle;
using platform::PageLoad;
using platform::PageLoadState;
using platform::Reply;
using platform::ReplyBody;
using platform::UiInbox;
using platform::Window;
using platform::WindowEvent;
using platform::WindowEventKind;
using platform::WindowPtr;
using platform::WindowSpec;

// Gives the JSON body, or a null JSON value when the reply carried bytes or an error; bytes() and
// error() likewise return an empty value for the other alternatives.
nlohmann::ordered_json ReplyRecord::json() const {
  const auto* value = std::get_if<nlohmann::ordered_json>(&body);
  return value != nullptr ? *value : nlohmann::ordered_json();
}

std::vector<std::uint8_t> ReplyRecord::bytes() const {
  const auto* value = std::get_if<std::vector<std::uint8_t>>(&body);
  return value != nullptr ? *value : std::vector<std::uint8_t>();
}

std::string ReplyRecord::error() const {
  const auto* value = std::get_if<Error>(&body);
  return value != nullptr ? value->sentence() : std::string();
}

namespace {

class FakeWindow;

// Detail text recorded for size operations, e.g. 800 by 600 gives "800x600".
std::string size_text(LogicalSize size) {
  return std::to_string(static_cast<long long>(size.width)) + "x" +
         std::to_string(static_cast<long long>(size.height));
}

std::string flag_text(bool value) { return value ? "true" : "false"; }

}  // namespace

// Everything the UI thread, the windows and the test share.
struct FakeHost::Core {
  Core();

  void loop(const std::shared_ptr<std::promise<void>>& opened);
  void request_stop();
  void exit(int code);
  Result<WindowPtr> create_window_now(const WindowSpec& spec);
  std::shared_ptr<FakeWindow> find(std::string_view label) const;
  void forget(const std::string& label);
  bool failing(std::string_view label, std::string_view operation) const;

  // wake_mutex guards only woken and stop, which loop() waits on; the recorded state below has its
  // own mutex.
  std::mutex wake_mutex;
  std::condition_variable wake_cv;
  bool woken = false;
  bool stop = false;
  // Built in the constructor with a wake callback; each FakeWindow keeps its own shared copy.
  std::shared_ptr<UiInbox> inbox;

  // Set before the UI thread starts; read on it.
  HostConfig config;
  Hooks hooks;

  // Guards every field below it and the contents of each FakeWindowState, which windows and the
  // test both touch.
  mutable std::mutex mutex;
  // Every window ever created, destroyed ones included, in creation order; windows holds only the
  // open ones by label.
  std::vector<std::shared_ptr<FakeWindowState>> states;
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows;
  // (label, operation) pairs the test made fail; emit_all checks under the label "*".
  std::set<std::pair<std::string, std::string>, std::less<>> failing_operations;
  std::set<std::string, std::less<>> failing_creates;
  // set_monitor can clear this, after which current_monitor answers nothing and drags use scale 1.
  std::optional<Monitor> monitor = Monitor{.position = {0, 0}, .size = {1920, 1080},
                                           .scale_factor = 1.0};
  std::vector<EmittedEvent> events;
  std::vector<InvocationRecord> invocations;
  std::optional<int> exit_code;

  // Declared after inbox, so it is constructed once the inbox exists.
  std::unique_ptr<App> app;
};

namespace {

// The window object handed to the app. Its state lives in a shared FakeWindowState that stays in
// Core::states after destruction, so tests can still read it.
class FakeWindow final : public Window, public std::enable_shared_from_this<FakeWindow> {
 public:
  FakeWindow(FakeHost::Core& core, std::shared_ptr<FakeWindowState> state, NativeHandle handle)
      : core_(core), inbox_(core.inbox), state_(std::move(state)), handle_(handle) {}

  const std::string& label() const override { return state_->spec.label; }

  Result<void> set_title(std::string title) override {
    return change("set_title", title, [title](FakeWindowState& s) { s.title = title; });
  }
  // An invalid size is passed as refused: the call is logged with ok false and fails without
  // changing the state.
  Result<void> set_size(LogicalSize size) override {
    return change("set_size", size_text(size), [size](FakeWindowState& s) { s.size = size; },
                  !platform::window_size_valid(size));
  }
  Result<void> set_min_size(LogicalSize size) override {
    return change("set_min_size", size_text(size),
                  [size](FakeWindowState& s) { s.min_size = size; },
                  !platform::window_min_size_valid(size));
  }
  Result<void> center() override {
    return change("center", "", [](FakeWindowState&) {});
  }
  Result<void> show() override {
    return change("show", "", [](FakeWindowState& s) { s.visible = true; });
  }
  Result<void> hide() override {
    return change("hide", "", [](FakeWindowState& s) { s.visible = false; });
  }
  Result<void> set_focus() override {
    return change("set_focus", "", [](FakeWindowState& s) { s.focused = true; });
  }
  Result<void> minimize() override {
    return change("minimize", "", [](FakeWindowState& s) { s.minimized = true; });
  }
  Result<void> unminimize() override {
    return change("unminimize", "", [](FakeWindowState& s) { s.minimized = false; });
  }
  Result<void> set_fullscreen(bool fullscreen) override {
    return change("set_fullscreen", flag_text(fullscreen),
                  [fullscreen](FakeWindowState& s) { s.fullscreen = fullscreen; });
  }
  // Reads under mutex because the test may copy the same state concurrently.
  Result<bool> is_fullscreen() override {
    return act("is_fullscreen", "", [](FakeWindow& self) -> Result<bool> {
      std::lock_guard lock(self.core_.mutex);
      return self.state_->fullscreen;
    });
  }
  Result<void> set_decorations(bool decorations) override {
    return change("set_decorations", flag_text(decorations),
                  [decorations](FakeWindowState& s) { s.decorations = decorations; });
  }
  Result<void> eval(std::string script) override {
    return change("eval", "", [script](FakeWindowState& s) { s.scripts.push_back(script); });
  }
  Result<void> reload() override {
    return change("reload", "", [](FakeWindowState&) {});
  }
  // Succeeds whether or not the window-event hook prevented the close; the kept/closed answer is
  // discarded.
  Result<void> request_close() override {
    return act("request_close", "", [](FakeWindow& self) -> Result<void> {
      (void)self.close_request_now();
      return {};
    });
  }
  Result<void> destroy() override {
    return act("destroy", "", [](FakeWindow& self) -> Result<void> {
      self.destroy_now();
      return {};
    });
  }
  Result<void> emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    return act("emit", std::string(event), [event, &payload](FakeWindow& self) -> Result<void> {
      std::lock_guard lock(self.core_.mutex);
      self.core_.events.push_back(
          EmittedEvent{.target = self.label(), .event = std::string(event), .payload = payload});
      return {};
    });
  }
  Result<std::optional<Monitor>> current_monitor() override {
    return act("current_monitor", "", [](FakeWindow& self) -> Result<std::optional<Monitor>> {
      std::lock_guard lock(self.core_.mutex);
      return self.core_.monitor;
    });
  }
  Result<NativeHandle> native_handle() override {
    return act("native_handle", "",
               [](FakeWindow& self) -> Result<NativeHandle> { return self.handle_; });
  }
  // The logged detail only says whether a handler was given, since handlers cannot be printed.
  Result<void> set_native_drop_handler(platform::NativeDropHandler handler) override {
    const bool set = static_cast<bool>(handler);
    return act("set_native_drop_handler", flag_text(set),
               [handler = std::move(handler)](FakeWindow& self) mutable -> Result<void> {
                 self.native_drop_ = std::move(handler);
                 return {};
               });
  }

  // UI thread: the drag as the real host routes it, the view being the window's size on the
  // monitor's scale.
  void drag_now(const DragEvent& event) {
    // A local copy that route.native points at, so the handler used stays fixed for this drag even
    // if native_drop_ is reassigned during it.
    const platform::NativeDropHandler native = native_drop_;
    platform::FileDragRoute route{.hook = {}, .page = {}, .native = &native, .view = {}};
    {
      std::lock_guard lock(core_.mutex);
      // E.g. an 800x600 window on a 1.5 scale monitor gives a 1200x900 view; fractions are
      // truncated by the int cast.
      const double scale = core_.monitor ? core_.monitor->scale_factor : 1.0;
      route.view = {static_cast<int>(state_->size.width * scale),
                    static_cast<int>(state_->size.height * scale)};
    }
    const auto self = shared_from_this();
    // route.hook stays empty when the app installed no webview hook.
    if (core_.hooks.on_webview_event) {
      // Captures self and event by reference; both outlive the route_file_drag call below.
      route.hook = [&] { core_.hooks.on_webview_event(self, event); };
    }
    // Page events are recorded with this window's label as target, the same as emit().
    route.page = [this](std::string_view name, const nlohmann::ordered_json& payload) {
      std::lock_guard lock(core_.mutex);
      core_.events.push_back(
          EmittedEvent{.target = label(), .event = std::string(name), .payload = payload});
    };
    platform::route_file_drag(event, route);
  }

  // UI thread.
  std::string page() const {
    std::lock_guard lock(core_.mutex);
    return state_->page;
  }

  bool alive() const {
    std::lock_guard lock(core_.mutex);
    return !state_->destroyed;
  }

  // True when the window-event hook kept the window.
  bool close_request_now() {
    // A destroyed window sends no close request and is reported as not kept.
    if (!alive()) {
      return false;
    }
    WindowEvent event(WindowEventKind::kCloseRequested);
    if (core_.hooks.on_window_event) {
      core_.hooks.on_window_event(shared_from_this(), event);
    }
    // Without a hook, or when the hook did not prevent it, the close request ends in destruction.
    if (!event.close_prevented()) {
      destroy_now();
    }
    return event.close_prevented();
  }

  void destroy_now() {
    {
      std::lock_guard lock(core_.mutex);
      // A second destroy does nothing, so loop() teardown after an earlier destroy does not fire
      // kDestroyed twice.
      if (state_->destroyed) {
        return;
      }
      // Marked before the lock is released and the hook runs, so operations queued later fail with
      // the window-gone sentence.
      state_->destroyed = true;
      state_->visible = false;
    }
    // Holds a reference so the window survives forget() dropping the map's entry below.
    const auto self = shared_from_this();
    WindowEvent event(WindowEventKind::kDestroyed);
    if (core_.hooks.on_window_event) {
      core_.hooks.on_window_event(self, event);
    }
    // Destroying the last open window stops the UI loop through forget().
    core_.forget(label());
  }

 private:
  // Runs work(*this) on the UI thread after recording the operation, unless the window is gone,
  // the operation is refused (as the real host refuses it) or the test made it fail.
  template <class F, class R = std::invoke_result_t<F&, FakeWindow&>>
  R act(std::string name, std::string detail, F work, bool refused = false) {
    // The task holds shared_from_this(), keeping the window alive while the work is queued.
    return platform::call_on_ui(
        *inbox_, [self = shared_from_this(), name = std::move(name), detail = std::move(detail),
                  work = std::move(work), refused]() mutable -> R {
          {
            // The destroyed check, failure check and log entry share one lock. A refused or
            // failing call is logged with ok false; a call on a destroyed window is not logged at
            // all.
            std::lock_guard lock(self->core_.mutex);
            if (self->state_->destroyed) {
              return error_from_static(platform::kWindowGoneSentence);
            }
            const bool fails = refused || self->core_.failing(self->label(), name);
            self->state_->operations.push_back(
                WindowOperation{.name = name, .detail = detail, .ok = !fails});
            if (fails) {
              return error_from_static(platform::kWindowOperationFailedSentence);
            }
          }
          // Runs after the lock is released; work that reads or writes state takes mutex itself.
          return work(*self);
        });
  }

  template <class F>
  Result<void> change(std::string name, std::string detail, F apply, bool refused = false) {
    // Wraps a plain state mutation as act() work, applying it under mutex.
    return act(
        std::move(name), std::move(detail),
        [apply](FakeWindow& self) -> Result<void> {
          std::lock_guard lock(self.core_.mutex);
          apply(*self.state_);
          return {};
        },
        refused);
  }

  FakeHost::Core& core_;  // lives as long as the host; the inbox refuses work once it stopped
  std::shared_ptr<UiInbox> inbox_;
  std::shared_ptr<FakeWindowState> state_;
  NativeHandle handle_;
  platform::NativeDropHandler native_drop_;
};

// The App given to hooks: window() looks up open windows directly from the calling thread, while
// creating and emitting are posted to the UI thread.
class FakeApp final : public App {
 public:
  explicit FakeApp(FakeHost::Core& core) : core_(core) {}

  WindowPtr window(std::string_view label) override { return core_.find(label); }

  Result<WindowPtr> create_window(WindowSpec spec) override {
    return platform::call_on_ui(*core_.inbox,
                                [this, spec = std::move(spec)] { return core_.create_window_now(spec); });
  }

  Result<void> emit_all(std::string_view event, const nlohmann::ordered_json& payload) override {
    return platform::call_on_ui(*core_.inbox, [this, event, &payload]() -> Result<void> {
      std::lock_guard lock(core_.mutex);
      // Tests make this fail with fail_operation("*", "emit_all").
      if (core_.failing("*", "emit_all")) {
        return error_from_static(platform::kWindowOperationFailedSentence);
      }
      core_.events.push_back(
          EmittedEvent{.target = "*", .event = std::string(event), .payload = payload});
      return {};
    });
  }

  Result<void> run_on_ui(std::function<void()> task) override {
    // Posts without waiting for the task; only a refused post is reported.
    if (!core_.inbox->post([task = std::move(task)] { task(); })) {
      return error_from_static(platform::kHostStoppedSentence);
    }
    return {};
  }

  void exit(int code) override { core_.exit(code); }

  bool is_ui_thread() const override { return core_.inbox->on_ui_thread(); }

 private:
  FakeHost::Core& core_;
};

}  // namespace

FakeHost::Core::Core()
    : inbox(std::make_shared<UiInbox>([this] {
        // Sets woken under wake_mutex, so loop()'s predicate wait cannot miss a wake between its
        // check and its sleep.
        std::lock_guard lock(wake_mutex);
        woken = true;
        wake_cv.notify_one();
      })),
      app(std::make_unique<FakeApp>(*this)) {}

void FakeHost::Core::loop(const std::shared_ptr<std::promise<void>>& opened) {
  // Opened before the promise is set, so start() can post setup work as soon as ready.wait()
  // returns.
  inbox->open();
  opened->set_value();
  for (;;) {
    {
      std::unique_lock lock(wake_mutex);
      wake_cv.wait(lock, [this] { return woken || stop; });
      // Cleared before the tasks run, so a post during run_pending wakes the next round.
      woken = false;
    }
    inbox->run_pending();
    std::lock_guard lock(wake_mutex);
    // Checked only after the pending tasks ran, so a task that requested stop, such as exit or
    // closing the last window, completes first.
    if (stop) {
      break;
    }
  }
  inbox->close();
  // Open windows are copied out first because destroy_now calls forget, which erases from windows
  // under mutex.
  std::vector<std::shared_ptr<FakeWindow>> left;
  {
    std::lock_guard lock(mutex);
    for (const auto& [label, window] : windows) {
      left.push_back(window);
    }
  }
  for (const auto& window : left) {
    window->destroy_now();
  }
}

void FakeHost::Core::request_stop() {
  std::lock_guard lock(wake_mutex);
  stop = true;
  wake_cv.notify_one();
}

void FakeHost::Core::exit(int code) {
  {
    std::lock_guard lock(mutex);
    // Only the first code is kept: exit(3) then exit(0) makes wait() return 3.
    if (!exit_code) {
      exit_code = code;
    }
  }
  request_stop();
}

Result<WindowPtr> FakeHost::Core::create_window_now(const WindowSpec& spec) {
  std::shared_ptr<FakeWindow> created;
  {
    std::lock_guard lock(mutex);
    // Only open labels count, so a destroyed window's label can be reused and adds a new state
    // entry.
    if (windows.contains(spec.label)) {
      return error_from_static(platform::kWindowExistsSentence);
    }
    // Test-set failures and invalid sizes fail creation without recording any state.
    if (failing_creates.contains(spec.label) || !platform::window_size_valid(spec.size) ||
        (spec.min_size && !platform::window_min_size_valid(*spec.min_size))) {
      return error_from_static(platform::kWindowOperationFailedSentence);
    }
    auto state = std::make_shared<FakeWindowState>(FakeWindowState{
        .spec = spec,
        .title = spec.title,
        .size = spec.size,
        .min_size = spec.min_size,
        .visible = spec.visible,
        .decorations = spec.decorations,
        .fullscreen = false,
        .minimized = false,
        .focused = spec.visible && spec.focus,
        .destroyed = false,
        .page = spec.page,
        .operations = {},
        .scripts = {}});
    states.push_back(state);
    // Handles grow with the number of windows ever created (the first gets 0x400001), so a reused
    // label gets a new handle.
    created = std::make_shared<FakeWindow>(*this, std::move(state),
                                           static_cast<NativeHandle>(0x400000 + states.size()));
    windows.emplace(spec.label, created);
  }
  return created;
}

std::shared_ptr<FakeWindow> FakeHost::Core::find(std::string_view label) const {
  std::lock_guard lock(mutex);
  const auto found = windows.find(label);
  return found != windows.end() ? found->second : nullptr;
}

// stop is requested after the lock is released, so the wake path never runs while mutex is held.
void FakeHost::Core::forget(const std::string& label) {
  bool last = false;
  {
    std::lock_guard lock(mutex);
    windows.erase(label);
    last = windows.empty();
  }
  if (last) {
    request_stop();
  }
}

// Caller must hold mutex; act() and emit_all call it under the lock.
bool FakeHost::Core::failing(std::string_view label, std::string_view operation) const {
  return failing_operations.contains(std::pair<std::string, std::string>(label, operation));
}

// --- FakeHost -----------------------------------------------------------------------------

FakeHost::FakeHost() : core_(std::make_shared<Core>()) {}

// The loop only ends on stop or the last window closing, so stop is requested before joining.
FakeHost::~FakeHost() {
  if (ui_thread_.joinable()) {
    core_->request_stop();
    ui_thread_.join();
  }
}

// Blocks until the loop ends; a failed setup returns its error instead of an exit code.
Result<int> FakeHost::run(HostConfig config, Hooks hooks) {
  if (auto started = start(std::move(config), std::move(hooks)); !started) {
    return std::unexpected(started.error());
  }
  return wait();
}

// Throws when a UI thread is already joinable; otherwise resets stop and the exit code so the host
// can be started again after a run has ended.
Result<void> FakeHost::start(HostConfig config, Hooks hooks) {
  if (ui_thread_.joinable()) {
    throw std::logic_error("the fake host is already running");
  }
  core_->config = std::move(config);
  core_->hooks = std::move(hooks);
  {
    std::lock_guard lock(core_->wake_mutex);
    core_->stop = false;
  }
  {
    std::lock_guard lock(core_->mutex);
    core_->exit_code.reset();
  }
  auto opened = std::make_shared<std::promise<void>>();
  auto ready = opened->get_future();
  // The thread captures a shared Core, keeping it alive as long as the thread runs.
  ui_thread_ = std::jthread([core = core_, opened] { core->loop(opened); });
  ready.wait();
  // Creates the configured windows in order, then runs on_setup; the first failure aborts the
  // rest.
  auto setup = platform::call_on_ui(*core_->inbox, [core = core_]() -> Result<void> {
    for (const auto& spec : core->config.windows) {
      if (auto created = core->create_window_now(spec); !created) {
        return std::unexpected(created.error());
      }
    }
    return core->hooks.on_setup ? core->hooks.on_setup(*core->app) : Result<void>{};
  });
  // On failure, the thread is stopped and joined before the error returns, so no loop is left
  // running.
  if (!setup) {
    core_->request_stop();
    ui_thread_.join();
  }
  return setup;
}

// 0 when nothing called exit, e.g. the loop ended because the last window closed.
int FakeHost::wait() {
  if (ui_thread_.joinable()) {
    ui_thread_.join();
  }
  std::lock_guard lock(core_->mutex);
  return core_->exit_code.value_or(0);
}

App& FakeHost::app() { return *core_->app; }

namespace {

// A future for a call that could not reach the UI thread.
std::future<ReplyRecord> refused(std::string_view sentence) {
  std::promise<ReplyRecord> promise;
  promise.set_value(ReplyRecord{.body = ReplyBody(Error(std::string(sentence)))});
  return promise.get_future();
}

}  // namespace

std::future<ReplyRecord> FakeHost::invoke(std::string_view label, std::string command,
                                          nlohmann::json args) {
  auto promise = std::make_shared<std::promise<ReplyRecord>>();
  auto future = promise->get_future();
  const bool queued = core_->inbox->post([core = core_, promise, label = std::string(label),
                                          command = std::move(command),
                                          args = std::move(args)]() mutable {
    // The index lets a reply that arrives later fill its own record, even after more invocations
    // were logged.
    std::size_t index = 0;
    {
      std::lock_guard lock(core->mutex);
      index = core->invocations.size();
      core->invocations.push_back(
          InvocationRecord{.window = label, .command = command, .args = args, .reply = {}});
    }
    // Stores the reply in the invocation record under mutex before fulfilling the future, so a
    // test woken by the future sees the record filled.
    Reply reply([core, promise, index](ReplyBody body) {
      ReplyRecord record{.body = std::move(body)};
      {
        std::lock_guard lock(core->mutex);
        core->invocations[index].reply = record;
      }
      promise->set_value(std::move(record));
    });
    const auto window = core->find(label);
    // The invocation stays logged even when its window is gone, and is answered with the
    // window-gone sentence.
    if (window == nullptr) {
      reply.error(Error(std::string(platform::kWindowGoneSentence)));
      return;
    }
    Invocation call{.command = std::move(command),
                    .args = std::move(args),
                    .window = window,
                    .reply = std::move(reply)};
    platform::deliver_invocation(core->hooks, call);
  });
  if (!queued) {
    return refused(platform::kHostStoppedSentence);
  }
  return future;
}

std::future<ReplyRecord> FakeHost::host_operation(std::string_view label, std::string operation) {
  auto promise = std::make_shared<std::promise<ReplyRecord>>();
  auto future = promise->get_future();
  const bool queued = core_->inbox->post([core = core_, promise, label = std::string(label),
                                          operation = std::move(operation)] {
    const auto answer = [&](ReplyBody body) {
      promise->set_value(ReplyRecord{.body = std::move(body)});
    };
    const auto window = core->find(label);
    if (window == nullptr) {
      answer(Error(std::string(platform::kWindowGoneSentence)));
      return;
    }
    namespace op = platform::host_op;
    // Config permission is checked first; an allowed operation not listed below is still refused.
    if (!platform::operation_allowed(core->config, label, operation)) {
      answer(Error(std::string(platform::kOperationRefusedSentence)));
    } else if (operation == op::kEventListen || operation == op::kEventUnlisten ||
               operation == op::kWindowStartDragging) {
      answer(nlohmann::ordered_json());
    } else if (operation == op::kWindowMinimize) {
      (void)window->minimize();
      answer(nlohmann::ordered_json());
    } else if (operation == op::kWindowClose) {
      // Answered before closing, so the reply is set even if the window is destroyed by the close.
      answer(nlohmann::ordered_json());
      (void)window->close_request_now();
    } else {
      answer(Error(std::string(platform::kOperationRefusedSentence)));
    }
  });
  if (!queued) {
    return refused(platform::kHostStoppedSentence);
  }
  return future;
}

namespace {

// Runs work(window) on the UI thread and waits; a test that names no open window is wrong.
template <class F>
auto with_window(FakeHost::Core& core, std::string_view label, F work) {
  auto done = platform::call_on_ui(*core.inbox, [&core, label, &work]() -> Result<decltype(work(
                                                   std::declval<FakeWindow&>()))> {
    const auto window = core.find(label);
    if (window == nullptr) {
      // A label that names no open window makes with_window throw here.
      throw std::logic_error("no open window with this label: " + std::string(label));
    }
    return work(*window);
  });
  if (!done) {
    // Thrown when call_on_ui returns no result.
    throw std::logic_error("the fake host has stopped");
  }
  return *done;
}

}  // namespace

void FakeHost::page_load(std::string_view label, PageLoadState state) {
  with_window(*core_, label, [&](FakeWindow& window) {
    const PageLoad event{.state = state, .url = "kivo://localhost/" + window.page()};
    if (core_->hooks.on_page_load) {
      core_->hooks.on_page_load(window.shared_from_this(), event);
    }
    // Returns true only so the work has a value type for with_window to wrap.
    return true;
  });
}

bool FakeHost::request_close(std::string_view label) {
  return with_window(*core_, label, [](FakeWindow& window) { return window.close_request_now(); });
}

void FakeHost::drag(std::string_view label, DragEvent event) {
  with_window(*core_, label, [&](FakeWindow& window) {
    window.drag_now(event);
    return true;
  });
}

void FakeHost::sync() {
  (void)platform::call_on_ui(*core_->inbox, [] { return Result<void>{}; });
}

std::vector<WindowSpec> FakeHost::created_windows() const {
  std::lock_guard lock(core_->mutex);
  std::vector<WindowSpec> specs;
  // Includes destroyed windows, in creation order.
  for (const auto& state : core_->states) {
    specs.push_back(state->spec);
  }
  return specs;
}

std::optional<FakeWindowState> FakeHost::window_state(std::string_view label) const {
  std::lock_guard lock(core_->mutex);
  // Searches newest first, so a reused label reports the latest window; the state is returned as a
  // copy.
  for (auto it = core_->states.rbegin(); it != core_->states.rend(); ++it) {
    if ((*it)->spec.label == label) {
      return **it;
    }
  }
  return std::nullopt;
}

std::vector<std::string> FakeHost::operation_names(std::string_view label) const {
  std::vector<std::string> names;
  // Empty when no window with this label was ever created.
  if (const auto state = window_state(label)) {
    for (const auto& operation : state->operations) {
      names.push_back(operation.name);
    }
  }
  return names;
}

std::vector<EmittedEvent> FakeHost::events() const {
  std::lock_guard lock(core_->mutex);
  return core_->events;
}

std::vector<InvocationRecord> FakeHost::invocations() const {
  std::lock_guard lock(core_->mutex);
  return core_->invocations;
}

// Applies to calls checked after this; existing log entries are unchanged.
void FakeHost::fail_operation(std::string label, std::string operation) {
  std::lock_guard lock(core_->mutex);
  core_->failing_operations.emplace(std::move(label), std::move(operation));
}

void FakeHost::fail_create_window(std::string label) {
  std::lock_guard lock(core_->mutex);
  core_->failing_creates.insert(std::move(label));
}

void FakeHost::clear_failures() {
  std::lock_guard lock(core_->mutex);
  // Clears both failure sets; the operations already logged keep their ok values.
  core_->failing_operations.clear();
  core_->failing_creates.clear();
}

void FakeHost::set_monitor(std::optional<Monitor> monitor) {
  std::lock_guard lock(core_->mutex);
  // nullopt leaves windows without a monitor, and drags then use scale 1.
  core_->monitor = monitor;
}

}  // namespace kivo::test_support
