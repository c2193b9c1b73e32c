// The headless host the other areas test against: it must behave like the real one where the
// program depends on it (replies, threads, close requests, the end of a run).
#include "support/fake_host.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/file_drag.h"

namespace kivo::test_support {
namespace {

using platform::Invocation;

// One hidden window labelled "main", with a single permission set that grants the given operations
// to that window.
platform::HostConfig one_window(std::vector<std::string> operations = {}) {
  platform::HostConfig config;
  config.identifier = "com.kivousb.test";
  config.permissions.push_back(
      {.name = "test", .windows = {"main"}, .operations = std::move(operations)});
  platform::WindowSpec main;
  main.label = "main";
  main.page = "index.html";
  main.visible = false;
  config.windows.push_back(main);
  return config;
}

// Three outcomes of a command: answered later from another thread, dropped without an answer, and
// not handled (the hook returns false).
TEST(FakeHost, CommandsAreAnsweredOnceFromAnyThreadOrRejectedAsUnknown) {
  FakeHost host;
  std::vector<std::jthread> workers;
  platform::Hooks hooks;
  hooks.on_command = [&](Invocation& call) {
    EXPECT_TRUE(host.app().is_ui_thread());
    if (call.command == "later") {
      // The reply is moved out of the invocation, so the call stays pending until the worker
      // thread answers it with the argument n.
      workers.emplace_back([reply = std::move(call.reply), args = call.args]() mutable {
        reply.json(args["n"]);
      });
      return true;
    }
    if (call.command == "forgotten") {
      // The reply goes out of scope unanswered when the hook returns, which is what makes the
      // caller see kReplyInterruptedSentence.
      platform::Reply dropped = std::move(call.reply);
      return true;
    }
    return false;
  };
  ASSERT_TRUE(host.start(one_window(), std::move(hooks)));

  EXPECT_EQ(host.invoke("main", "later", {{"n", 5}}).get().json(), 5);
  EXPECT_EQ(host.invoke("main", "forgotten").get().error(), platform::kReplyInterruptedSentence);
  EXPECT_EQ(host.invoke("main", "nothing").get().error(), "Comando desconhecido: nothing.");
  // Joins the worker threads before the recorded invocations are read.
  workers.clear();
  // Rejected commands are recorded too, so there are three entries, and the first one keeps the
  // answer it was given.
  const auto calls = host.invocations();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].reply->json(), 5);
  EXPECT_EQ(calls[2].command, "nothing");
  host.app().exit(4);
  EXPECT_EQ(host.wait(), 4);
  // Once the run has ended, a new invocation fails with the stopped sentence instead of reaching
  // the hook.
  EXPECT_EQ(host.invoke("main", "later").get().error(), platform::kHostStoppedSentence);
}

TEST(FakeHost, WindowOperationsRunOnTheUiThreadAndFailWhenTold) {
  FakeHost host;
  ASSERT_TRUE(host.start(one_window(), {}));
  // From here on, every eval on "main" fails.
  host.fail_operation("main", "eval");
  // The window operations are called from a thread other than the UI thread.
  std::jthread([&] {
    const auto window = host.app().window("main");
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->set_title("Vimbo Cliente"));
    EXPECT_TRUE(window->show());
    EXPECT_EQ(window->eval("x()").error().sentence(), platform::kWindowOperationFailedSentence);
    EXPECT_TRUE(window->emit("kivo-close-blocked", "texto"));
    EXPECT_TRUE(host.app().emit_all("kivo-resident-hidden", nullptr));
    // Sizes as the real host takes them: a minimum of 0 is none, a size of 0 is refused.
    EXPECT_TRUE(window->set_min_size({0, 0}));
    EXPECT_EQ(window->set_size({0, 640}).error().sentence(),
              platform::kWindowOperationFailedSentence);
  }).join();

  const auto state = host.window_state("main");
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->title, "Vimbo Cliente");
  EXPECT_TRUE(state->visible);
  // No script is kept, because the only eval failed.
  EXPECT_TRUE(state->scripts.empty());
  EXPECT_EQ(state->min_size, (platform::LogicalSize{0, 0}));
  // The size stays at 800x600: one_window sets no size, and the refused set_size changes nothing.
  EXPECT_EQ(state->size, (platform::LogicalSize{800, 600}));
  // Six window operations in call order: title, show, eval, emit, min size and size. emit_all
  // belongs to the app and is not among them, so index 2 is the eval, 4 the minimum size and 5 the
  // refused size.
  ASSERT_EQ(state->operations.size(), 6u);
  EXPECT_FALSE(state->operations[2].ok);
  EXPECT_TRUE(state->operations[4].ok);
  EXPECT_FALSE(state->operations[5].ok);
  const auto events = host.events();
  // The window's emit targets "main" and the app-wide emit_all targets "*".
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].target, "main");
  EXPECT_EQ(events[1].target, "*");
}

TEST(FakeHost, CloseRequestsGoThroughTheHookAndTheLastWindowEndsTheRun) {
  FakeHost host;
  bool keep = true;
  std::vector<std::string> seen;
  platform::Hooks hooks;
  hooks.on_window_event = [&](const platform::WindowPtr&, platform::WindowEvent& event) {
    if (event.kind() == platform::WindowEventKind::kCloseRequested) {
      seen.push_back("close");
      if (keep) {
        event.prevent_close();
      }
    } else if (event.kind() == platform::WindowEventKind::kDestroyed) {
      seen.push_back("destroyed");
    }
  };
  ASSERT_TRUE(host.start(one_window({"window.close"}), std::move(hooks)));
  const auto window = host.app().window("main");

  // The hook prevents the close, so the window stays and request_close returns true.
  EXPECT_TRUE(host.request_close("main"));
  // "window.close" is granted in the config and goes through the close hook like a user's request;
  // "window.minimize" is not granted, so it is refused without reaching the hook.
  EXPECT_TRUE(host.host_operation("main", "window.close").get().is_json());
  EXPECT_EQ(host.host_operation("main", "window.minimize").get().error(),
            platform::kOperationRefusedSentence);
  EXPECT_EQ(host.app().window("main"), window);
  keep = false;  // read on the UI thread only after the calls above have returned
  // With keep false the close goes ahead, and removing the last window ends the run with code 0.
  EXPECT_FALSE(host.request_close("main"));
  EXPECT_EQ(host.wait(), 0);
  // Three close requests (two by request_close, one by the operation) and one destruction.
  EXPECT_EQ(seen, (std::vector<std::string>{"close", "close", "close", "destroyed"}));
  // A window handle held past the end of the run fails with the stopped sentence.
  EXPECT_EQ(window->show().error().sentence(), platform::kHostStoppedSentence);
}

}  // namespace
}  // namespace kivo::test_support

namespace kivo::test_support {
namespace {

TEST(FakeHost, FileDragsReachTheHookThenThePageUnlessANativeHandlerTakesTheDrop) {
  FakeHost host;
  std::vector<std::string> heard;
  platform::Hooks hooks;
  hooks.on_webview_event = [&](const platform::WindowPtr&, const platform::DragEvent& event) {
    // The count of page events at each hook call shows that the hook hears each drag before the
    // page gets it: 0, then 1, then 2.
    heard.push_back("hook " + std::to_string(event.paths.size()) + " events so far " +
                    std::to_string(host.events().size()));
  };
  ASSERT_TRUE(host.start(one_window(), std::move(hooks)));
  const std::vector<std::filesystem::path> paths{"/tmp/a.txt"};
  host.drag("main", {.kind = platform::DragEventKind::kEnter, .position = {3, 4}, .paths = paths});
  host.drag("main", {.kind = platform::DragEventKind::kLeave, .position = {3, 4}, .paths = {}});
  host.drag("main", {.kind = platform::DragEventKind::kDrop, .position = {7, 9}, .paths = paths});
  EXPECT_EQ(heard, (std::vector<std::string>{"hook 1 events so far 0", "hook 0 events so far 1",
                                             "hook 1 events so far 2"}));
  std::vector<nlohmann::ordered_json> payloads;
  for (const auto& event : host.events()) {
    EXPECT_EQ(event.target, "main");
    EXPECT_EQ(event.event, "host:file-drag");
    payloads.push_back(event.payload);
  }
  // The payload carries the kind and position but not the paths, and a leave has no position.
  EXPECT_EQ(payloads, (std::vector<nlohmann::ordered_json>{
                          {{"type", "enter"}, {"position", {{"x", 3}, {"y", 4}}}},
                          {{"type", "leave"}},
                          {{"type", "drop"}, {"position", {{"x", 7}, {"y", 9}}}}}));

  std::vector<platform::NativeDrop> taken;
  auto window = host.app().window("main");
  ASSERT_TRUE(window->set_native_drop_handler(
      [&](const platform::NativeDrop& drop) { taken.push_back(drop); }));
  heard.clear();
  host.drag("main", {.kind = platform::DragEventKind::kOver, .position = {5, 5}, .paths = {}});
  host.drag("main", {.kind = platform::DragEventKind::kDrop, .position = {8, 6}, .paths = paths});
  // The move still reaches the hook and the page, while the drop goes only to the native handler.
  EXPECT_EQ(heard.size(), 1u) << "only the move reaches the hook";
  EXPECT_EQ(host.events().size(), 4u) << "only the move reaches the page";
  ASSERT_EQ(taken.size(), 1u);
  // The drop's point, the view size (the window's default 800x600) and the file block built from
  // the dropped paths are handed to the handler.
  EXPECT_EQ(taken[0].point, (platform::PhysicalPosition{8, 6}));
  EXPECT_EQ(taken[0].view, (platform::PhysicalSize{800, 600}));
  EXPECT_EQ(taken[0].files, platform::drop_files_of_paths(paths, {8, 6}));
  host.app().exit(0);
  EXPECT_EQ(host.wait(), 0);
}

}  // namespace
}  // namespace kivo::test_support

namespace kivo::test_support {
namespace {

TEST(FileDrag, TheDropFilesBlockHoldsTheWideNamesAfterItsHeaderAndLeavesOutNonUtf8Ones) {
  // "\xff" is never valid UTF-8, so the second path is left out and only "/a/é" and "/c" follow
  // the header.
  const std::vector<std::filesystem::path> paths{"/a/é", std::string("/b\xff"), "/c"};
  const std::vector<std::uint8_t> expected{
      20, 0, 0, 0,  2, 1, 0, 0,  3, 0, 0, 0,  0, 0, 0, 0,  1, 0, 0, 0,  // header
      '/', 0, 'a', 0, '/', 0, 0xe9, 0, 0, 0,                               // "/a/é"
      '/', 0, 'c', 0, 0, 0,                                                 // "/c"
      0, 0};
  EXPECT_EQ(platform::drop_files_of_paths(paths, {258, 3}), expected);
  const std::vector<std::uint8_t> empty{20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                        0,  0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  // With no paths the block holds only the header and the final terminator.
  EXPECT_EQ(platform::drop_files_of_paths({}, {0, 0}), empty);
}

}  // namespace
}  // namespace kivo::test_support
