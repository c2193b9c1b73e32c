/*
 * Reads back what the X server holds for a host window. settle_window posts a task to the UI
 * thread that hooks the window's GDK frame clock, then blocks until the next after-paint has
 * synced the display, so all GTK sent has reached the server. The x_ readers then each open a
 * fresh connection and query the server directly, so they see its state rather than GDK's own
 * view.
 */
#include "window_probe.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>

// Last: the X11 headers define names such as None and Bool as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

namespace kivo::test_support {
namespace {

// Deleter for the unique_ptr, so each early return still closes the connection.
struct DisplayClose {
  void operator()(Display* display) const noexcept { XCloseDisplay(display); }
};

// A connection of its own, as another program has.
std::unique_ptr<Display, DisplayClose> open_display() {
  return std::unique_ptr<Display, DisplayClose>(XOpenDisplay(nullptr));
}

// One wait for the end of a frame. The waiter is let go when the last holder lets it go: the
// frame's handler, or the task of a host that stopped before running it.
struct FrameWait {
  // Fulfilled only in the destructor, so it is set exactly once, when the last FrameWaitRef is
  // released.
  std::promise<void> done;
  // Kept so on_after_paint can disconnect its own handler from the clock.
  GdkFrameClock* clock = nullptr;
  gulong handler = 0;
  ~FrameWait() { done.set_value(); }
};
using FrameWaitRef = std::shared_ptr<FrameWait>;

// gdk_display_sync waits for a round trip, so the server has handled every request GTK sent for
// this frame. Disconnecting makes the handler run once and, through forget_wait, releases the
// handler's reference.
void on_after_paint(GdkFrameClock*, gpointer data) noexcept {
  const auto& wait = *static_cast<FrameWaitRef*>(data);
  gdk_display_sync(gdk_display_get_default());
  g_signal_handler_disconnect(wait->clock, wait->handler);
}

// Destroy notify of the signal connection; it deletes the heap FrameWaitRef the connection owned.
void forget_wait(gpointer data, GClosure*) noexcept { delete static_cast<FrameWaitRef*>(data); }

}  // namespace

// The caller blocks on done. Called from the UI thread, it would block the very thread that has to
// run the task it waits for.
void settle_window(platform::App& app, platform::NativeHandle handle) {
  auto wait = std::make_shared<FrameWait>();
  auto done = wait->done.get_future();
  EXPECT_TRUE(app.run_on_ui([wait = std::move(wait), handle] {
    GdkDisplay* display = gdk_display_get_default();
    GdkWindow* window = gdk_x11_window_lookup_for_display(display, handle);
    wait->clock = window != nullptr ? gdk_window_get_frame_clock(window) : nullptr;
    // Without a GDK window for the handle there is nothing to wait for: the task returns, and
    // releasing its reference ends the caller's wait.
    if (wait->clock == nullptr) {
      ADD_FAILURE() << "no frame clock for the window";
      return;
    }
    // The new FrameWaitRef gives the handler a reference of its own, since the task's reference
    // ends as soon as the task returns.
    wait->handler = g_signal_connect_data(wait->clock, "after-paint", G_CALLBACK(on_after_paint),
                                          new FrameWaitRef(wait), forget_wait, GConnectFlags{});
    // Requesting the phase forces a frame even when nothing is queued for redraw, so the wait
    // never hangs on a paint that never comes.
    gdk_frame_clock_request_phase(wait->clock, GDK_FRAME_CLOCK_PHASE_AFTER_PAINT);
  }));
  done.wait();
}

std::string x_window_name(platform::NativeHandle handle) {
  const auto display = open_display();
  if (display == nullptr) {
    return "(no display)";
  }
  char* name = nullptr;
  std::string text = "(no name)";
  // A nonzero return means success, yet name can still be null, so both are checked before copying
  // and freeing.
  if (XFetchName(display.get(), static_cast<::Window>(handle), &name) != 0 && name != nullptr) {
    text = name;
    XFree(name);
  }
  return text;
}

std::optional<platform::PhysicalSize> x_window_size(platform::NativeHandle handle) {
  const auto display = open_display();
  XWindowAttributes attributes{};
  if (display == nullptr ||
      XGetWindowAttributes(display.get(), static_cast<::Window>(handle), &attributes) == 0) {
    return std::nullopt;
  }
  return platform::PhysicalSize{attributes.width, attributes.height};
}

std::optional<platform::PhysicalPosition> x_window_position(platform::NativeHandle handle) {
  const auto display = open_display();
  if (display == nullptr) {
    return std::nullopt;
  }
  int x = 0;
  int y = 0;
  ::Window child = 0;
  // Translating the window's origin (0, 0) into root coordinates gives its absolute top-left
  // corner; child is required by the call but not used.
  if (XTranslateCoordinates(display.get(), static_cast<::Window>(handle),
                            DefaultRootWindow(display.get()), 0, 0, &x, &y, &child) == 0) {
    return std::nullopt;
  }
  return platform::PhysicalPosition{x, y};
}

std::optional<platform::PhysicalSize> x_screen_size() {
  const auto display = open_display();
  if (display == nullptr) {
    return std::nullopt;
  }
  // The default screen's full size, which is the root window's size.
  const int screen = DefaultScreen(display.get());
  return platform::PhysicalSize{DisplayWidth(display.get(), screen),
                                DisplayHeight(display.get(), screen)};
}

std::optional<platform::PhysicalSize> x_window_min_size(platform::NativeHandle handle) {
  const auto display = open_display();
  XSizeHints hints{};
  long supplied = 0;
  if (display == nullptr ||
      XGetWMNormalHints(display.get(), static_cast<::Window>(handle), &hints, &supplied) == 0 ||
      (hints.flags & PMinSize) == 0) {
    return std::nullopt;
  }
  return platform::PhysicalSize{hints.min_width, hints.min_height};
}

}  // namespace kivo::test_support
