// The GTK resident icon under Xvfb: with a system tray running (trayer) the icon embeds and a
// click on it, made with XTest, is request 1; without a tray the start reports no icon.
// gtest before Xlib, whose None macro would break it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>


#include "platform/linux/tray_gtk.h"

extern char** environ;

namespace kivo::platform {
namespace {

using Clock = std::chrono::steady_clock;
// Wide margins: the machine may be loaded several times over.
constexpr auto patience = std::chrono::seconds(20);

bool tray_owner_present() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
  const bool owned = XGetSelectionOwner(display, XInternAtom(display, name.c_str(), False)) != None;
  XCloseDisplay(display);
  return owned;
}

// The trayer stand-in for a desktop's notification area, ended with the test.
class SystemTray {
 public:
  SystemTray() {
    std::vector<std::string> words{"trayer", "--edge", "top", "--align", "left", "--widthtype",
                                   "request", "--height", "32", "--SetDockType", "false"};
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, "trayer", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~SystemTray() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

template <class Done>
bool pump_until(Done done) {
  const auto deadline = Clock::now() + patience;
  while (!done() && Clock::now() < deadline) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// The embedded icon's window: the one GtkPlug among the toplevels.
GtkWidget* icon_window() {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    if (GTK_IS_PLUG(item->data) && gtk_widget_get_mapped(GTK_WIDGET(item->data))) {
      found = GTK_WIDGET(item->data);
    }
  }
  g_list_free(toplevels);
  return found;
}

void click_center(GtkWidget* widget) {
  int x = 0;
  int y = 0;
  gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
  x += gtk_widget_get_allocated_width(widget) / 2;
  y += gtk_widget_get_allocated_height(widget) / 2;
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
  XCloseDisplay(display);
}

TrayDescription description() {
  return {.tip = "Vimbo Cliente — Abrir ou encerrar acesso",
          .menu = {{1, "Abrir Vimbo"}, {2, "Encerrar atendimento"}, {0, ""}, {3, "Sair"}},
          .activate_request = 1};
}

TEST(GtkResidentTray, WithoutANotificationAreaTheStartReportsNoIcon) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  ASSERT_FALSE(tray_owner_present());
  GtkResidentTray tray;
  std::vector<bool> reports;
  tray.start(description(), {.on_request = [](std::uint32_t) {},
                             .on_presence = [&](bool shown) { reports.push_back(shown); }});
  ASSERT_FALSE(reports.empty());
  EXPECT_FALSE(reports.front());
}

TEST(GtkResidentTray, EmbedsInTheTrayAndAClickIsRequestOne) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  SystemTray system_tray;
  ASSERT_TRUE(system_tray.started());
  const auto deadline = Clock::now() + patience;
  while (!tray_owner_present() && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(tray_owner_present());

  GtkResidentTray tray;
  std::vector<bool> reports;
  std::optional<std::uint32_t> request;
  tray.start(description(), {.on_request = [&](std::uint32_t id) { request = id; },
                             .on_presence = [&](bool shown) { reports.push_back(shown); }});
  ASSERT_FALSE(reports.empty());
  EXPECT_TRUE(reports.front());
  ASSERT_TRUE(pump_until([&] { return icon_window() != nullptr; }));
  // Let the embedded window get its place before it is clicked.
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_allocated_width(icon_window()) > 1; }));
  click_center(icon_window());
  ASSERT_TRUE(pump_until([&] { return request.has_value(); }));
  EXPECT_EQ(*request, 1u);

  tray.close();
  ASSERT_TRUE(pump_until([&] { return !reports.back(); }));
}

}  // namespace
}  // namespace kivo::platform
