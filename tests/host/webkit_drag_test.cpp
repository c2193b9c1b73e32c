// A real drop of files on a WebKitGTK window under Xvfb, from another X client speaking XDND:
// the hook hears the paths, the page hears only the kind and the position; a window that hands its
// drops to a native handler gives that handler the DROPFILES block, and neither the hook nor the
// page hears that drop.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host_harness.h"
#include "platform/file_drag.h"
#include "window_probe.h"
#include "xdnd_source.h"

namespace kivo::test_support {
namespace {

using platform::DragEvent;
using platform::DragEventKind;
using platform::Invocation;
using platform::NativeDrop;
using platform::PhysicalPosition;
using platform::WindowPtr;

// Shared by the drag hook, the "drag" handler, the native handler and the worker thread. The mutex
// guards all four fields.
struct DragLog {
  std::mutex mutex;
  std::vector<std::string> hook;  // "enter 1" (kind and number of paths)
  std::vector<std::filesystem::path> dropped;
  std::vector<nlohmann::json> page;
  std::optional<NativeDrop> native;

  // Checks done under the lock up to 1000 times, 10 ms apart, and gives false if it never held.
  // done must not take the lock itself.
  template <class F>
  bool wait_until(F done) {
    for (int tries = 0; tries < 1000; ++tries) {
      {
        std::lock_guard lock(mutex);
        if (done()) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

// Reuses the payload's "type" string, so hook entries read like the page's ("enter", "drop").
std::string kind_text(DragEventKind kind) {
  return platform::file_drag_payload(DragEvent{.kind = kind, .position = {}, .paths = {}})["type"];
}

TEST(WebKitDrag, AnXdndDropReachesTheHookWithPathsAndThePageWithoutThem) {
  HostHarness harness;
  DragLog log;
  harness.serve_page("drag", R"js(
    const host = window.__KIVO_HOST__;
    host.listen('host:file-drag', (message) => host.invoke('drag', message.payload))
      .then(() => host.invoke('ready'));
  )js");
  harness.on("drag", [&](Invocation& call) {
    std::lock_guard lock(log.mutex);
    log.page.push_back(call.args);
    call.reply.json(nullptr);
    return true;
  });

  // A path with a space and a non-ASCII letter. The URI below is its percent-encoded form, which
  // the host must decode back into this path.
  const std::filesystem::path file = "/tmp/kivo arraste/relatório.txt";
  std::vector<std::jthread> workers;
  harness.on("ready", [&](Invocation& call) {
    call.reply.json(nullptr);
    workers.emplace_back([&, window = call.window] {
      const auto handle = window->native_handle();
      ASSERT_TRUE(handle.has_value());
      settle_window(harness.app(), *handle);
      const auto origin = x_window_position(*handle);
      ASSERT_TRUE(origin.has_value());
      // Offsets are relative to the window's X position, and the page gets back these same
      // offsets: at(60, 40) arrives as x 60, y 40.
      const auto at = [&](int x, int y) { return PhysicalPosition{origin->x + x, origin->y + y}; };

      XdndSource source("file:///tmp/kivo%20arraste/relat%C3%B3rio.txt\r\n");
      ASSERT_TRUE(source.connected());
      source.enter(*handle);
      EXPECT_TRUE(source.move(at(60, 40)));
      EXPECT_TRUE(source.move(at(120, 90)));
      EXPECT_TRUE(source.drop());
      EXPECT_TRUE(log.wait_until([&] {
        // The hook needs at least two entries, enter and drop, before its first and last entries
        // are checked.
        return !log.page.empty() && log.page.back()["type"] == "drop" && log.hook.size() >= 2;
      }));
      {
        std::lock_guard lock(log.mutex);
        EXPECT_EQ(log.hook.front(), "enter 1");
        EXPECT_EQ(log.hook.back(), "drop 1");
        EXPECT_EQ(log.dropped, std::vector<std::filesystem::path>{file});
        EXPECT_EQ(log.page.front(),
                  (nlohmann::json{{"type", "enter"}, {"position", {{"x", 60}, {"y", 40}}}}));
        EXPECT_EQ(log.page.back(),
                  (nlohmann::json{{"type", "drop"}, {"position", {{"x", 120}, {"y", 90}}}}));
        // Cleared so that the second drop is checked against empty logs.
        log.hook.clear();
        log.page.clear();
      }

      // Handed to a native handler, the next drop reaches only the handler.
      ASSERT_TRUE(window->set_native_drop_handler([&](const NativeDrop& drop) {
        std::lock_guard lock(log.mutex);
        log.native = drop;
      }));
      XdndSource again("file:///tmp/kivo%20arraste/relat%C3%B3rio.txt\r\n");
      again.enter(*handle);
      EXPECT_TRUE(again.move(at(30, 20)));
      EXPECT_TRUE(again.move(at(200, 150)));
      EXPECT_TRUE(again.drop());
      // The native drop's point is 200,150, the last offset moved to, inside the window, and its
      // view is the window's size.
      EXPECT_TRUE(log.wait_until([&] { return log.native.has_value(); }));
      // A last page round trip, so that a drop sent to the page would have arrived.
      EXPECT_TRUE(window->eval("window.__KIVO_HOST__.invoke('drag', { type: 'end' })"));
      EXPECT_TRUE(log.wait_until([&] { return !log.page.empty() && log.page.back()["type"] == "end"; }));
      {
        std::lock_guard lock(log.mutex);
        EXPECT_EQ(log.native->point, (PhysicalPosition{200, 150}));
        EXPECT_EQ(std::optional(log.native->view), x_window_size(*handle));
        EXPECT_EQ(log.native->files,
                  platform::drop_files_of_paths(std::vector{file}, PhysicalPosition{200, 150}));
        for (const auto& seen : log.hook) EXPECT_FALSE(seen.starts_with("drop")) << seen;
        for (const auto& seen : log.page) EXPECT_NE(seen["type"], "drop") << seen.dump();
        // The enter of the second drag still reaches the page; only the drop is withheld.
        EXPECT_EQ(log.page.front()["type"], "enter");
      }
      ASSERT_TRUE(window->set_native_drop_handler({}));
      harness.app().exit(0);
    });
    return true;
  });

  platform::Hooks hooks;
  hooks.on_webview_event = [&](const WindowPtr& window, const DragEvent& event) {
    EXPECT_EQ(window->label(), "main");
    std::lock_guard lock(log.mutex);
    log.hook.push_back(kind_text(event.kind) + " " + std::to_string(event.paths.size()));
    if (event.kind == DragEventKind::kDrop) log.dropped = event.paths;
  };
  EXPECT_EQ(harness.run(harness.config("drag.html", {"event.listen"}), std::move(hooks)), 0);
  // Joins the worker, which ended the run itself with exit(0).
  workers.clear();
}

}  // namespace
}  // namespace kivo::test_support
