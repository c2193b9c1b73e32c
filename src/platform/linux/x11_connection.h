// Each thread that captures or injects input talks to the X server over a connection of its own
// ($DISPLAY), so no Xlib state is shared between threads. A protocol error on such a connection
// fails the step that caused it instead of ending the process, as Xlib's default handler would.
#pragma once

#include <X11/Xlib.h>

#include <optional>

namespace kivo::platform::x11 {

// The calling thread's connection, opened on first use and closed when the thread ends; null when
// the display cannot be opened (tried again on the next call).
Display* thread_display();

struct RootSize {
  unsigned width = 0;
  unsigned height = 0;
};

// The root window's size as the server has it now (the size cached when the connection opened
// misses a resize); nothing when the server does not answer it.
std::optional<RootSize> root_size(Display* display);

// Where the pointer is on the root window and which buttons and modifiers are down; nothing when
// it is on another screen.
struct PointerState {
  int x = 0;
  int y = 0;
  unsigned mask = 0;
};
std::optional<PointerState> query_pointer(Display* display);

// Catches the protocol errors of the calling thread's connection for as long as it lives.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits until the server has answered every request sent so far and tells whether any of
  // them failed since the trap was set.
  bool failed();

 private:
  Display* display_;
  int outer_error_;
};

}  // namespace kivo::platform::x11
