// What changed on the X server's screen since the thread last looked: the DAMAGE extension
// reports drawing anywhere on the root window (its children included), XFixes reports each new
// cursor shape, and the pointer's place is asked for. Looking costs one round trip to the server,
// so a still screen is never grabbed only to learn that nothing changed. Waiting costs nothing at
// all: the thread sleeps in poll() on its connection until the server sends one of those notices
// or XInput2's raw motion of a pointing device (raw events reach the root whatever window the
// pointer is over).
#include <poll.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <cerrno>

#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_screen_capture.h"

namespace kivo::platform {
namespace {

// The thread's watch on its own connection. Damage is reported once each time the damaged area
// goes from empty to not empty; taking the changes empties it again, before any grab that follows.
class ScreenWatch {
 public:
  ~ScreenWatch() { release(); }

  ScreenChanges take(Display* display) {
    // A thread keeps its connection until it ends: the first look starts the watch.
    if (display_ == nullptr) {
      start(display);
      return ScreenChanges{};
    }
    if (!watching_) {
      return ScreenChanges{};
    }
    ScreenChanges changes{false, false};
    // The pointer's place is a round trip: every event the server sent before answering it is in
    // the queue afterwards.
    changes.cursor = !note_pointer(display);
    drain_events(display);
    changes.pixels = noticed_.pixels;
    changes.cursor = changes.cursor || noticed_.cursor;
    noticed_ = ScreenChanges{false, false};
    moved_ = false;
    if (changes.pixels) {
      // Whatever is drawn from here on is reported again; what was drawn until now is in the
      // grab the caller makes next.
      XDamageSubtract(display, damage_, None, None);
      XFlush(display);
    }
    return changes;
  }

  bool wait(Display* display, std::chrono::milliseconds timeout) {
    if (display_ == nullptr || !watching_) {
      return true;  // the next look answers "everything"
    }
    // Notices Xlib already read off the socket would never make it readable again.
    drain_events(display);
    if (!arrived()) {
      pollfd connection{ConnectionNumber(display), POLLIN, 0};
      const int ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, timeout.count()));
      if (poll(&connection, 1, ms) < 0 && errno != EINTR) {
        return true;  // the connection is gone: the next look or grab says so
      }
      drain_events(display);
    }
    return arrived();
  }

 private:
  bool arrived() const { return noticed_.any() || moved_; }

  // Moves the notices queued on the connection (reading what the server has sent) into noticed_
  // and moved_.
  void drain_events(Display* display) {
    while (XPending(display) > 0) {
      XEvent event{};
      XNextEvent(display, &event);
      if (event.type == damage_event_base_ + XDamageNotify) {
        noticed_.pixels = true;
      } else if (event.type == fixes_event_base_ + XFixesCursorNotify) {
        noticed_.cursor = true;
      } else if (event.type == GenericEvent && event.xcookie.extension == xinput_opcode_) {
        // A device moved the pointer; whether its place changed is the next look's question.
        moved_ = true;
      }
    }
  }

  // Asks for the pointer's place; false when it moved since the last time or cannot be told.
  bool note_pointer(Display* display) {
    const auto pointer = x11::query_pointer(display);
    const bool same = pointer && pointer->x == pointer_x_ && pointer->y == pointer_y_;
    pointer_x_ = pointer ? pointer->x : -1;
    pointer_y_ = pointer ? pointer->y : -1;
    return same;
  }

  // Raw motion of every master device on the root; without XInput2 the pointer's moves are only
  // seen by the looks.
  void watch_raw_motion(Display* display, Window root) {
    int event_base = 0;
    int error_base = 0;
    if (!XQueryExtension(display, "XInputExtension", &xinput_opcode_, &event_base, &error_base)) {
      xinput_opcode_ = -1;
      return;
    }
    int major = 2;
    int minor = 0;
    if (XIQueryVersion(display, &major, &minor) != Success) {
      xinput_opcode_ = -1;
      return;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawMotion);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(display, root, &mask, 1);
  }

  void start(Display* display) {
    display_ = display;
    int damage_error_base = 0;
    int fixes_error_base = 0;
    if (!XDamageQueryExtension(display, &damage_event_base_, &damage_error_base) ||
        !XFixesQueryExtension(display, &fixes_event_base_, &fixes_error_base)) {
      return;
    }
    const Window root = DefaultRootWindow(display);
    x11::ErrorTrap trap(display);
    damage_ = XDamageCreate(display, root, XDamageReportNonEmpty);
    XFixesSelectCursorInput(display, root, XFixesDisplayCursorNotifyMask);
    watch_raw_motion(display, root);
    watching_ = !trap.failed();
    if (!watching_) {
      return;  // reported as changed on every look
    }
    // A new damage object reports the whole window damaged; this first look answers "everything"
    // anyway, so the report is emptied and its notice dropped.
    XDamageSubtract(display, damage_, None, None);
    note_pointer(display);
    drain_events(display);
    noticed_ = ScreenChanges{false, false};
    moved_ = false;
  }

  void release() {
    if (damage_ != 0) {
      x11::ErrorTrap trap(display_);
      XDamageDestroy(display_, damage_);
      trap.failed();
    }
  }

  Display* display_ = nullptr;
  Damage damage_ = 0;
  bool watching_ = false;
  int damage_event_base_ = 0;
  int fixes_event_base_ = 0;
  int xinput_opcode_ = -1;
  int pointer_x_ = -1;
  int pointer_y_ = -1;
  // What the notices drained since the last look told.
  ScreenChanges noticed_{false, false};
  bool moved_ = false;
};

// Made after the thread's connection, so it goes before it when the thread ends.
ScreenWatch& thread_screen_watch() {
  thread_local ScreenWatch watch;
  return watch;
}

}  // namespace

ScreenChanges X11ScreenCapture::take_changes() {
  Display* display = x11::thread_display();
  if (display == nullptr) {
    return ScreenChanges{};
  }
  return thread_screen_watch().take(display);
}

bool X11ScreenCapture::wait_for_changes(std::chrono::milliseconds timeout) {
  Display* display = x11::thread_display();
  if (display == nullptr) {
    return true;
  }
  return thread_screen_watch().wait(display, timeout);
}

}  // namespace kivo::platform
