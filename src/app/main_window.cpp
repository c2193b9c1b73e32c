/*
 * Drives the main window from setup to a visible page. Setup stores the app pointer, applies the
 * edition's layout and arms a start-up watch, and every started page load arms it again. The
 * StartupGate's generation, ready and fired fields, guarded by its mutex, are shared by the watch
 * task, the fallback on the user-interface thread and the page's readiness report. This allows at
 * most one fallback per generation and none after ready. Close requests are always prevented and
 * handed to the close service on the runtime.
 */
#include "app/main_window.h"

#include <memory>
#include <mutex>
#include <string>

#include "app/fallback_panel.h"
#include "app/sentences.h"
#include "app/startup_gate.h"
#include "base/clock.h"
#include "core/journal.h"
#include "platform/message_box.h"
#include "platform/platform.h"

namespace kivo::app {
namespace {

using platform::LogicalSize;

constexpr std::string_view kMainLabel = "main";

struct WindowLayout {
  std::string_view title;
  LogicalSize min_size;
  LogicalSize size;
};

WindowLayout layout_of(core::Edition edition) {
  // Every edition other than technician gets the client layout.
  if (edition == core::Edition::technician) return {"Vimbo Técnico", {900, 620}, {1100, 760}};
  return {"Vimbo Cliente", {620, 480}, {680, 520}};
}

std::shared_ptr<StartupGate> gate_of(Shell& shell) {
  auto gate = shell.states.get<StartupGate>();
  // StartupGate must be registered before any watch is armed; without it this throws.
  if (!gate) throw std::logic_error("StartupGate is not registered");
  return gate;
}

bool stays_resident(Shell& shell) {
  const auto resident = shell.states.get<ResidentMode>();
  // A missing ResidentMode state counts as not resident, so the window is shown.
  return resident && resident->hidden.load();
}

base::Clock& clock() {
  auto* installed = platform::current().clock;
  return installed != nullptr ? *installed : base::system_clock();
}

}  // namespace

Result<void> setup_application(Shell& shell, platform::App& app, bool resident) {
  // Stored first, because the page-load and close hooks ignore events until the pointer is set.
  shell.app.store(&app);
  if (shell.edition == core::Edition::client && shell.services.start_resident_tray) {
    if (auto tray = shell.services.start_resident_tray(); !tray) return tray;
  }
  if (const auto mode = shell.states.get<ResidentMode>()) mode->hidden.store(resident);
  // A missing main window skips the layout but still arms the watch.
  if (const auto main = app.window(kMainLabel)) {
    const auto layout = layout_of(shell.edition);
    Result<void> step = main->set_title(std::string(layout.title));
    if (step) step = main->set_min_size(layout.min_size);
    if (step) step = main->set_size(layout.size);
    if (step) step = main->center();
    if (!step) return step;
  }
  arm_startup_gate(shell, app);
  if (shell.services.start_background_loops) {
    shell.background_loops = shell.services.start_background_loops(shell, app);
  }
  return {};
}

void on_main_page_load(Shell& shell, const platform::WindowPtr& window,
                       const platform::PageLoad& load) {
  auto* app = shell.app.load();
  if (app == nullptr || !window || window->label() != kMainLabel) return;
  if (load.state != platform::PageLoadState::kStarted) return;
  arm_startup_gate(shell, *app);
}

void arm_startup_gate(Shell& shell, platform::App& app) {
  const auto gate = gate_of(shell);
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(gate->mutex);
    generation = ++gate->generation;
    gate->ready = false;
    gate->fired = false;
  }
  // The task captures shell and app by reference, so both must outlive the runtime's tasks.
  shell.runtime.spawn([&shell, &app, generation] { startup_watchdog(shell, app, generation); });
}

void startup_watchdog(Shell& shell, platform::App& app, std::uint64_t generation) {
  // A false return means the runtime is stopping, and no fallback is requested.
  if (!clock().sleep_unless_stopped(kStartupWatchPeriod, shell.runtime.stop_token())) return;
  // Nothing happens when the event loop is gone.
  (void)app.run_on_ui(
      [&shell, &app, generation] { show_startup_fallback(shell, app, generation); });
}

bool claim_startup_timeout(Shell& shell, std::uint64_t generation) {
  const auto gate = gate_of(shell);
  std::lock_guard lock(gate->mutex);
  // Example: a reload arms generation 2 while the watch for generation 1 is asleep. When that
  // watch wakes, 2 != 1, so it does nothing. fired keeps one generation from showing the fallback
  // twice.
  if (gate->generation != generation || gate->ready || gate->fired) return false;
  gate->fired = true;
  return true;
}

void show_startup_fallback(Shell& shell, platform::App& app, std::uint64_t generation) {
  if (!claim_startup_timeout(shell, generation)) return;
  const auto main = app.window(kMainLabel);
  if (!main) return;
  core::DiagnosticEvent event("ui.startup", "timeout_fallback");
  (void)main->set_decorations(true);
  const auto injected = main->eval(std::string(fallback_panel_script()));
  (void)main->show();
  if (!injected) spawn_webview2_failure_dialog(shell, main);
  event.finish();
}

Result<nlohmann::ordered_json> main_frontend_ready(Shell& shell, platform::App& app,
                                                   const platform::WindowPtr& window) {
  // Any other window gets a null answer and nothing else happens.
  if (!window || window->label() != kMainLabel) return nullptr;
  auto posted = app.run_on_ui([&shell, window] { finish_main_startup(shell, *window); });
  if (!posted) return error_from_static(kShowInterfaceFailed);
  return nullptr;
}

void finish_main_startup(Shell& shell, platform::Window& window) {
  {
    const auto gate = gate_of(shell);
    std::lock_guard lock(gate->mutex);
    // ready is set before the removal, so a watch that wakes later fails its claim. A panel
    // already shown is removed by the script.
    gate->ready = true;
  }
  (void)window.eval(std::string(kFallbackRemovalScript));
  // The page draws its own title bar.
  (void)window.set_decorations(false);
  if (!stays_resident(shell)) (void)window.show();
  core::DiagnosticEvent event("ui.startup", "frontend_ready");
  event.finish();
}

void spawn_webview2_failure_dialog(Shell& shell, const platform::WindowPtr& window) {
  // The box blocks until it is answered, so it runs on the runtime rather than the user-interface
  // thread.
  shell.runtime.spawn([window] { show_webview2_failure_dialog(window); });
}

void show_webview2_failure_dialog(const platform::WindowPtr& window) {
  auto* boxes = platform::current().message_boxes;
  // With no message boxes installed, the answer counts as closed, which asks to close the window.
  const auto answer =
      boxes != nullptr
          ? boxes->show({.title = std::string(kFailureBoxTitle),
                         .text = std::string(kFailureBoxText),
                         .icon = platform::MessageIcon::error,
                         .buttons = platform::MessageButtons::retry_cancel})
          : platform::MessageAnswer::closed;
  if (answer == platform::MessageAnswer::retry) {
    (void)window->reload();
  } else {
    (void)window->request_close();
  }
}

void on_window_close_requested(Shell& shell, const platform::WindowPtr& window,
                               platform::WindowEvent& event) {
  if (event.kind() != platform::WindowEventKind::kCloseRequested) return;
  // The close is prevented before any other step, so a missing app pointer or close service leaves
  // the window open.
  event.prevent_close();
  auto* app = shell.app.load();
  if (app == nullptr || !shell.services.close_window) return;
  shell.runtime.spawn([&shell, app, window] { shell.services.close_window(shell, *app, window); });
}

}  // namespace kivo::app
