// The WebKitGTK host's windows: close requests, operations from other threads, and the life of a
// run.
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host_harness.h"
#include "window_probe.h"

namespace kivo::test_support {
namespace {

using platform::Invocation;
using platform::WindowEvent;
using platform::WindowEventKind;
using platform::WindowPtr;

// The close and destroy events the window-event hook saw, by window label.
struct WindowEventLog {
  // The hook and snapshot() run on different threads; in the first test a worker reads the log
  // while the host keeps appending to it.
  std::mutex mutex;
  std::vector<std::string> entries;
  // When true, every close request is vetoed, so only destroy() removes the window. The second
  // test clears it to let a close go through.
  bool prevent = true;

  void attach(platform::Hooks& hooks) {
    // The hook keeps this, so the log has to outlive the run that uses the hooks; each test
    // declares it before calling run().
    hooks.on_window_event = [this](const WindowPtr& window, WindowEvent& event) {
      std::lock_guard lock(mutex);
      if (event.kind() == WindowEventKind::kCloseRequested) {
        entries.push_back("close " + window->label());
        if (prevent) {
          event.prevent_close();
        }
      } else if (event.kind() == WindowEventKind::kDestroyed) {
        entries.push_back("destroyed " + window->label());
      }
    };
  }

  // Returns a copy taken under the lock, so a caller can compare it while the hook keeps
  // appending.
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return entries;
  }
};

TEST(WebKitWindow, ACloseRequestReachesTheHookAndTheWindowStaysUntilDestroyed) {
  HostHarness harness;
  harness.serve_page("close", R"js(
    const host = window.__KIVO_HOST__;
    (async () => {
      await host.window.close();
      await host.invoke('still_open');
    })().catch((error) => host.invoke('still_open', { crashed: String(error) }));
  )js");
  // Declared before the hooks and the run, so the hook's this pointer stays valid for the whole
  // run.
  WindowEventLog log;
  // The window operations run on a worker so that the handler returns before they start. Clearing
  // the vector after run() joins the worker before seen_between is read.
  std::vector<std::jthread> workers;
  std::vector<std::string> seen_between;
  harness.on("still_open", [&](Invocation& call) {
    // A crashed key means the page's close() or its first invoke rejected, and the catch reported
    // the error instead.
    EXPECT_FALSE(call.args.contains("crashed")) << call.args.dump();
    call.reply.json(nullptr);
    // call is only a reference for the handler's duration, so the worker captures its window by
    // value.
    workers.emplace_back([&, window = call.window] {
      // Returns true even though the hook vetoes this close as well; the result says the request
      // was handled, not that the window went.
      EXPECT_TRUE(window->request_close());
      // Taken right after request_close returns; finding the second "close main" already logged
      // shows the hook ran before the call returned.
      seen_between = log.snapshot();
      EXPECT_EQ(harness.app().window("main"), window);
      EXPECT_TRUE(window->set_title("ainda aberta"));
      // destroy bypasses the veto: the log ends with "destroyed main" and has no third close.
      EXPECT_TRUE(window->destroy());
      // Gone, or the run already ended with its last window.
      EXPECT_FALSE(window->show().has_value());
    });
    return true;
  });

  platform::Hooks hooks;
  log.attach(hooks);
  // The config names "window.close", the operation the page script calls.
  const auto code = harness.run(harness.config("close.html", {"window.close"}), std::move(hooks));
  workers.clear();
  // The last window going ends the run without an exit request.
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  // One close came from the page's close() and one from the worker's request_close(); the window
  // was not yet destroyed when the snapshot was taken.
  EXPECT_EQ(seen_between, (std::vector<std::string>{"close main", "close main"}));
  EXPECT_EQ(log.snapshot(),
            (std::vector<std::string>{"close main", "close main", "destroyed main"}));
}

TEST(WebKitWindow, ACloseRequestNobodyPreventsDestroysTheWindow) {
  HostHarness harness;
  harness.serve_page("plain", "window.__KIVO_HOST__.invoke('ready');");
  WindowEventLog log;
  // With no veto, the close request itself destroys the window.
  log.prevent = false;
  harness.on("ready", [](Invocation& call) {
    call.reply.json(nullptr);
    EXPECT_TRUE(call.window->request_close());
    return true;
  });
  platform::Hooks hooks;
  log.attach(hooks);
  // A result of 0 with no exit call: the run ended because its only window was destroyed.
  EXPECT_EQ(harness.run(harness.config("plain.html"), std::move(hooks)), 0);
  EXPECT_EQ(log.snapshot(), (std::vector<std::string>{"close main", "destroyed main"}));
}

TEST(WebKitWindow, OperationsFromAWorkerThreadAreCarriedOutOnTheUiThread) {
  HostHarness harness;
  harness.serve_ready_page("ops", [](platform::App& app, WindowPtr window) {
    // serve_ready_page runs this callback off the UI thread, so each operation below has to be
    // carried over to it.
    EXPECT_FALSE(app.is_ui_thread());
    EXPECT_TRUE(window->set_title("Kivo janela"));
    EXPECT_TRUE(window->set_min_size({620, 480}));
    EXPECT_TRUE(window->set_size({680, 520}));
    EXPECT_TRUE(window->center());
    EXPECT_TRUE(window->set_decorations(false));
    EXPECT_TRUE(window->hide());
    EXPECT_TRUE(window->show());
    EXPECT_TRUE(window->set_focus());
    EXPECT_TRUE(window->unminimize());
    // A width of 0 in set_size is refused with the generic failure sentence.
    EXPECT_EQ(window->set_size({0, 520}).error().sentence(),
              platform::kWindowOperationFailedSentence);

    // The outer optional says whether the query succeeded, the inner one whether the window lies
    // on a monitor; the checks expect a 1920x1080 screen at scale 1.
    const auto monitor = window->current_monitor();
    ASSERT_TRUE(monitor.has_value());
    ASSERT_TRUE(monitor->has_value());
    EXPECT_EQ((*monitor)->size, (platform::PhysicalSize{1920, 1080}));
    EXPECT_EQ((*monitor)->scale_factor, 1.0);
    EXPECT_EQ(window->is_fullscreen(), false);

    const auto handle = window->native_handle();
    ASSERT_TRUE(handle.has_value());
    // Settling first means WM_NAME is read only after GTK has sent the new title to the X server.
    settle_window(app, *handle);
    EXPECT_EQ(x_window_name(*handle), "Kivo janela");

    std::promise<bool> on_ui;
    // The promise records on which thread the task ran; get() waits for it while on_ui is still in
    // scope.
    EXPECT_TRUE(app.run_on_ui([&] { on_ui.set_value(app.is_ui_thread()); }));
    EXPECT_TRUE(on_ui.get_future().get());

    // The page reports its title and label; the expected result is checked after the run through
    // harness.report().
    EXPECT_TRUE(window->eval("window.__KIVO_HOST__.invoke('report', "
                             "{ title: document.title, label: window.__KIVO_HOST__.window.label })"));
  });

  auto config = harness.config("ops.html");
  config.windows.front().resizable = false;  // as the main window is
  EXPECT_EQ(harness.run(std::move(config)), 0);
  EXPECT_EQ(harness.report(), nlohmann::json({{"title", "ops"}, {"label", "main"}}));
}

TEST(WebKitWindow, AMinimumOfZeroLetsTheWindowTakeASizeBelowItsFormerMinimum) {
  struct Case {
    const char* name;
    bool resizable;
    // nullopt leaves the window without a minimum at creation; {0, 0} sets a zero minimum
    // explicitly.
    std::optional<platform::LogicalSize> min_size;  // at creation
  };
  const std::vector<Case> cases = {
      {"fixed size, as the main window is", false, std::nullopt},
      {"resizable, created without a minimum of its own", true, platform::LogicalSize{0, 0}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    HostHarness harness;
    harness.serve_ready_page("narrow", [](platform::App& app, WindowPtr window) {
      const auto handle = window->native_handle();
      ASSERT_TRUE(handle.has_value());
      EXPECT_TRUE(window->set_min_size({620, 480}));
      settle_window(app, *handle);
      const auto former = x_window_min_size(*handle);
      ASSERT_TRUE(former.has_value());
      // At least the requested minimum on the X side, read from WM_NORMAL_HINTS after settling.
      EXPECT_GE(former->width, 620);
      EXPECT_GE(former->height, 480);

      // The sign-in window's narrow size, as its mode switch asks for it.
      EXPECT_TRUE(window->set_min_size({0, 0}));
      EXPECT_TRUE(window->set_size({440, 640}));
      settle_window(app, *handle);
      EXPECT_EQ(x_window_size(*handle), (platform::PhysicalSize{440, 640}));
      const auto minimum = x_window_min_size(*handle);
      EXPECT_TRUE(minimum.has_value()) << "no minimum size hint";
      // value_or avoids dereferencing an empty optional. Falling back to the former minimum, whose
      // width is at least 620, makes these checks fail as well when the hint is missing.
      EXPECT_LE(minimum.value_or(former.value()).width, 440);
      EXPECT_LE(minimum.value_or(former.value()).height, 640);

      // Refused values: a negative width, a fractional height of 0.5, a NaN height and a width of
      // 100001.
      for (const auto refused : {platform::LogicalSize{-1, 0}, platform::LogicalSize{0, 0.5},
                                 platform::LogicalSize{0, std::nan("")},
                                 platform::LogicalSize{100001, 0}}) {
        EXPECT_EQ(window->set_min_size(refused).error().sentence(),
                  platform::kWindowOperationFailedSentence)
            << refused.width << "x" << refused.height;
      }
      // The callback ends the run itself, so run() returns the 0 given here.
      app.exit(0);
    });
    auto config = harness.config("narrow.html");
    config.windows.front().resizable = test.resizable;
    config.windows.front().min_size = test.min_size;
    EXPECT_EQ(harness.run(std::move(config)), 0);
  }
}

TEST(WebKitWindow, ARunEndsWithTheSetupErrorOrTheExitCodeAndThenRefusesOperations) {
  struct Case {
    const char* name;
    std::function<Result<void>(platform::App&)> setup;
    // Either the error that ended the run or its exit code.
    Result<int> expected;
  };
  const std::vector<Case> cases = {
      {"setup fails", [](platform::App&) { return Result<void>(error_from_static("Não preparou.")); },
       error_from_static("Não preparou.")},
      {"exit during setup", [](platform::App& app) {
         // Exiting during setup still lets the run finish with that code, 7 here.
         app.exit(7);
         return Result<void>{};
       }, 7},
      {"second window and exit from a queued task", [](platform::App& app) -> Result<void> {
         platform::WindowSpec spec;
         spec.label = "second";
         spec.page = "about:blank";
         if (!app.create_window(spec)) {
           return error_from_static("Não criou.");
         }
         // A second window with the same label is refused with kWindowExistsSentence.
         if (app.create_window(spec).error().sentence() != platform::kWindowExistsSentence) {
           return error_from_static("Criou duas vezes.");
         }
         // The exit is queued, not called, so the run reaches its loop before ending with 3; the
         // queuing result becomes setup's result.
         return app.run_on_ui([&app] { app.exit(3); });
       }, 3},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    HostHarness harness;
    harness.serve_page("idle", "");
    WindowPtr kept;
    platform::Hooks hooks;
    hooks.on_setup = [&](platform::App& app) {
      // Taken during setup, so the window pointer outlives the run it belongs to.
      kept = app.window("main");
      return test.setup(app);
    };
    EXPECT_EQ(harness.run(harness.config("idle.html"), std::move(hooks)), test.expected);
    ASSERT_NE(kept, nullptr);
    // After run() returns, operations on a kept window, on the app, and lookups by label all
    // refuse with the stopped sentence or give nullptr.
    EXPECT_EQ(kept->show().error().sentence(), platform::kHostStoppedSentence);
    EXPECT_EQ(harness.app().run_on_ui([] {}).error().sentence(), platform::kHostStoppedSentence);
    EXPECT_EQ(harness.app().window("main"), nullptr);
  }
}

}  // namespace
}  // namespace kivo::test_support
