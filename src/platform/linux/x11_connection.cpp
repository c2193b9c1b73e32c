#include "platform/linux/x11_connection.h"

#include <mutex>

namespace kivo::platform::x11 {
namespace {

XErrorHandler previous_handler = nullptr;

// The error of the last failed request on this thread's connection, 0 when none.
thread_local int last_error = 0;

struct ThreadConnection {
  Display* display = nullptr;
  ~ThreadConnection() {
    if (display != nullptr) {
      XCloseDisplay(display);
    }
  }
};

thread_local ThreadConnection connection;

// Xlib calls the handler on the thread that reads the failed reply, which for our connections is
// their owner: errors of this thread's connection are kept for its trap; those of the other
// connections of the process (the toolkit's) go to the handler that was there before.
int handle_error(Display* display, XErrorEvent* event) {
  if (display == connection.display) {
    last_error = event->error_code != 0 ? event->error_code : -1;
    return 0;
  }
  return previous_handler != nullptr ? previous_handler(display, event) : 0;
}

void install_error_handler() {
  static std::once_flag once;
  std::call_once(once, [] { previous_handler = XSetErrorHandler(handle_error); });
}

}  // namespace

Display* thread_display() {
  if (connection.display == nullptr) {
    install_error_handler();
    connection.display = XOpenDisplay(nullptr);
  }
  return connection.display;
}

std::optional<RootSize> root_size(Display* display) {
  ErrorTrap trap(display);
  Window root = 0;
  int x = 0;
  int y = 0;
  RootSize size;
  unsigned border = 0;
  unsigned depth = 0;
  const Status status = XGetGeometry(display, DefaultRootWindow(display), &root, &x, &y,
                                     &size.width, &size.height, &border, &depth);
  if (status == 0 || trap.failed() || size.width == 0 || size.height == 0) {
    return std::nullopt;
  }
  return size;
}

std::optional<PointerState> query_pointer(Display* display) {
  Window root = 0;
  Window child = 0;
  int window_x = 0;
  int window_y = 0;
  PointerState state;
  if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &state.x, &state.y,
                     &window_x, &window_y, &state.mask)) {
    return std::nullopt;
  }
  return state;
}

ErrorTrap::ErrorTrap(Display* display) : display_(display), outer_error_(last_error) {
  // Errors of earlier requests belong to whoever sent them.
  XSync(display_, False);
  last_error = 0;
}

// An enclosing trap also sees what failed inside this one.
ErrorTrap::~ErrorTrap() {
  if (outer_error_ != 0) {
    last_error = outer_error_;
  }
}

bool ErrorTrap::failed() {
  XSync(display_, False);
  return last_error != 0;
}

}  // namespace kivo::platform::x11
