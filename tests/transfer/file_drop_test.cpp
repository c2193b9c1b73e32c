// Files dropped on the viewer window through the headless host: the host's own drop is kept
// silently, the native handler keeps the block's paths and answers the page with the point or
// the reason, and installing it twice leaves one handler.
#include "transfer/file_drop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_drag.h"
#include "remote/remote_session.h"
#include "remote/remote_state.h"
#include "sharing_world.h"
#include "support/fake_host.h"

namespace kivo::transfer {
namespace {

using platform::DragEvent;
using platform::DragEventKind;
using platform::PhysicalPosition;
using test_support::EmittedEvent;
using test_support::FakeHost;
using testing::SharingWorld;

constexpr std::string_view kViewer = "remote-viewer";
const std::vector<std::filesystem::path> kPaths{"/tmp/relatório.txt", "/tmp/fotos"};

platform::HostConfig viewer_window() {
  platform::HostConfig config;
  config.identifier = "com.kivousb.test";
  for (const char* label : {"main", "remote-viewer"}) {
    platform::WindowSpec spec;
    spec.label = label;
    spec.size = {640, 480};
    spec.visible = false;
    config.windows.push_back(spec);
  }
  return config;
}

DragEvent drop_at(int x, int y, std::vector<std::filesystem::path> paths = kPaths) {
  return DragEvent{.kind = DragEventKind::kDrop, .position = {x, y}, .paths = std::move(paths)};
}

// The events of the transfers' own (not the host's drag events).
std::vector<EmittedEvent> drop_events(const FakeHost& host) {
  std::vector<EmittedEvent> found;
  for (auto& event : host.events()) {
    if (event.event != platform::kFileDragEvent) found.push_back(event);
  }
  return found;
}

class FileDrop : public ::testing::Test {
 protected:
  void start(remote::RemoteState& state, bool signed_in = true) {
    platform::Hooks hooks;
    hooks.on_webview_event = [&state, signed_in](const platform::WindowPtr& window,
                                                 const DragEvent& event) {
      on_viewer_drag_drop(
          [signed_in]() -> Result<void> {
            if (signed_in) return {};
            return error_from_static("Entre novamente para continuar.");
          },
          state, window, event);
    };
    ASSERT_TRUE(host.start(viewer_window(), std::move(hooks)));
  }

  // Installs on the UI thread, as the viewer's ready command posts it.
  void install(const std::shared_ptr<remote::RemoteState>& state) {
    install_native_drop_on_ui_thread(host.app(), host.app().window(kViewer), state);
    host.sync();
  }

  std::optional<std::vector<std::filesystem::path>> pending(SharingWorld& world) {
    std::lock_guard lock(world.technician->transfer.pending_drop_mutex);
    const auto& drop = world.technician->transfer.pending_drop;
    if (!drop) return std::nullopt;
    return drop->paths;
  }

  void TearDown() override {
    host.app().exit(0);
    host.wait();
  }

  FakeHost host;
};

// Without install, only the host route set up by start handles drops, so nothing should ever reach
// the page here.
TEST_F(FileDrop, TheHostRouteKeepsTheDropSilentlyAndOnlyForTheSignedInViewer) {
  SharingWorld world;
  // The technician's state is signed in by default, so the sign-in callback passes.
  start(world.technician_state);
  host.drag("main", drop_at(10, 10));
  EXPECT_FALSE(pending(world)) << "a drop on another window";
  // An enter carries the same paths as a drop but must not be kept.
  host.drag(kViewer, {.kind = DragEventKind::kEnter, .position = {4, 4}, .paths = kPaths});
  EXPECT_FALSE(pending(world)) << "an enter is not a drop";
  host.drag(kViewer, drop_at(10, 10));
  EXPECT_EQ(pending(world), kPaths);
  // The host route keeps the paths without telling the page anything.
  EXPECT_TRUE(drop_events(host).empty());
}

TEST_F(FileDrop, TheHostRouteIgnoresADropWithoutSignInOrSession) {
  SharingWorld world;
  // With signed_in false the sign-in callback returns its error, so the drop is ignored.
  start(world.technician_state, false);
  host.drag(kViewer, drop_at(10, 10));
  EXPECT_FALSE(pending(world));

  // A second host whose RemoteState has no session, with sign-in passing, shows that a missing
  // session also leaves the page untold.
  FakeHost other;
  remote::RemoteState none;
  platform::Hooks hooks;
  hooks.on_webview_event = [&](const platform::WindowPtr& window, const DragEvent& event) {
    on_viewer_drag_drop([] { return Result<void>{}; }, none, window, event);
  };
  ASSERT_TRUE(other.start(viewer_window(), std::move(hooks)));
  other.drag(kViewer, drop_at(10, 10));
  EXPECT_TRUE(drop_events(other).empty());
  // This host is not the fixture's, so the test ends it itself before it goes out of scope.
  other.app().exit(0);
  other.wait();
}

TEST_F(FileDrop, ANativeDropKeepsThePathsAndGivesThePageThePoint) {
  SharingWorld world;
  // The no-op deleter lets the shared_ptr point at the world's state without owning it, so the
  // state is never deleted through it.
  auto state = std::shared_ptr<remote::RemoteState>(&world.technician_state, [](auto*) {});
  start(*state);
  install(state);
  // The point given here must come back unchanged in the page's payload below.
  host.drag(kViewer, drop_at(321, 123));
  EXPECT_EQ(pending(world), kPaths);
  const auto events = drop_events(host);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, kViewer);
  EXPECT_EQ(events[0].event, "kivo-file-drop");
  EXPECT_EQ(events[0].payload.dump(), R"({"position":{"x":321,"y":123}})");
  // Once the native handler is in, the host's own drop event must not reach the page as well.
  for (const auto& event : host.events()) {
    EXPECT_FALSE(event.event == platform::kFileDragEvent && event.payload["type"] == "drop")
        << "the page hears no host drop";
  }
}

TEST_F(FileDrop, ADropOnOrPastTheRightAndBottomEdgesIsRefused) {
  SharingWorld world;
  auto state = std::shared_ptr<remote::RemoteState>(&world.technician_state, [](auto*) {});
  start(*state);
  install(state);
  // The view is 640 by 480 physical pixels.
  const std::vector<std::pair<PhysicalPosition, bool>> table{
      {{639, 479}, true}, {{0, 0}, true},    {{640, 10}, false},
      {{10, 480}, false}, {{-1, 10}, false}, {{10, -1}, false}};
  // The view's valid points run from 0 to 639 across and 0 to 479 down: (639,479) and (0,0) are
  // kept, while 640 across, 480 down or any negative coordinate is refused with the shared failure
  // sentence.
  for (const auto& [point, kept] : table) {
    // Counting events before and after each drag checks that every drop, kept or refused, emits
    // exactly one event.
    const auto before = drop_events(host).size();
    host.drag(kViewer, drop_at(point.x, point.y));
    const auto events = drop_events(host);
    ASSERT_EQ(events.size(), before + 1);
    if (kept) {
      EXPECT_EQ(events.back().event, "kivo-file-drop") << point.x << "," << point.y;
    } else {
      EXPECT_EQ(events.back().event, "kivo-file-drop-error") << point.x << "," << point.y;
      EXPECT_EQ(events.back().payload, native_drop_failed_sentence);
    }
  }
}

TEST_F(FileDrop, AnEmptyListOrNoSessionGivesTheirSentences) {
  remote::RemoteState none;
  auto state = std::shared_ptr<remote::RemoteState>(&none, [](auto*) {});
  // This RemoteState has no session, while sign-in passes.
  start(none);
  install(state);
  // The empty list gets its own sentence even with no session, so the empty check comes before the
  // session check.
  host.drag(kViewer, drop_at(5, 5, {}));
  // With paths present, the missing session gives the waiting sentence.
  host.drag(kViewer, drop_at(5, 5));
  const auto events = drop_events(host);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, "kivo-file-drop-error");
  EXPECT_EQ(events[0].payload, "Nenhum arquivo foi solto nesta janela.");
  EXPECT_EQ(events[1].event, "kivo-file-drop-error");
  EXPECT_EQ(events[1].payload, "Aguarde a conexão com o Cliente.");
}

TEST_F(FileDrop, InstallChecksTheWindowAndTheThreadAndASecondInstallReplacesTheFirst) {
  SharingWorld world;
  auto state = std::shared_ptr<remote::RemoteState>(&world.technician_state, [](auto*) {});
  start(*state);
  auto& app = host.app();
  // Runs install_native_drop on the UI thread through run_on_ui and blocks on the future until the
  // result is set.
  const auto on_ui = [&](platform::WindowPtr window) {
    std::promise<Result<void>> done;
    EXPECT_TRUE(app.run_on_ui([&] { done.set_value(install_native_drop(app, window, state)); }));
    return done.get_future().get();
  };
  // The main window, a null window and a viewer whose native handle fails are all refused with the
  // same sentence.
  EXPECT_EQ(on_ui(app.window("main")).error().sentence(), native_drop_failed_sentence);
  EXPECT_EQ(on_ui(nullptr).error().sentence(), native_drop_failed_sentence);
  // fail_operation makes the viewer's native handle call fail until clear_failures.
  host.fail_operation(std::string(kViewer), "native_handle");
  EXPECT_EQ(on_ui(app.window(kViewer)).error().sentence(), native_drop_failed_sentence);
  host.clear_failures();
  // Called from the test thread instead of the UI thread, the install is refused with the thread
  // sentence.
  EXPECT_EQ(install_native_drop(app, app.window(kViewer), state).error().sentence(),
            "Prepare o arrastar de arquivos na thread da janela de controle.");
  // The host route keeps this drop silently, so an empty event list shows that no native handler
  // was installed by the failed calls.
  host.drag(kViewer, drop_at(5, 5));
  EXPECT_TRUE(drop_events(host).empty()) << "nothing installed yet";

  // One direct install on the UI thread, then a second through install(); a single event after the
  // drag shows the second replaced the first.
  EXPECT_TRUE(on_ui(app.window(kViewer)));
  install(state);
  host.drag(kViewer, drop_at(5, 5));
  const auto events = drop_events(host);
  ASSERT_EQ(events.size(), 1u) << "one handler after two installs";
  EXPECT_EQ(events[0].event, "kivo-file-drop");
}

}  // namespace
}  // namespace kivo::transfer
