#include "x11_scene.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include "platform/linux/x11_connection.h"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace kivo::test_support {

struct X11Scene::State {
  Display* display = nullptr;
  Window root = 0;
  Window window = 0;
  unsigned window_width = 0;
  unsigned window_height = 0;
};

X11Scene::X11Scene() : state_(new State) {
  state_->display = XOpenDisplay(nullptr);
  if (state_->display == nullptr) {
    delete state_;
    throw std::runtime_error("no X display");
  }
  state_->root = DefaultRootWindow(state_->display);
}

X11Scene::~X11Scene() {
  XCloseDisplay(state_->display);
  delete state_;
}

int X11Scene::depth() const { return DefaultDepth(state_->display, DefaultScreen(state_->display)); }

void X11Scene::paint(const std::vector<SceneRect>& rects) {
  GC gc = XCreateGC(state_->display, state_->root, 0, nullptr);
  for (const auto& r : rects) {
    XSetForeground(state_->display, gc, r.colour);  // TrueColor 8-8-8: the pixel is the colour
    XFillRectangle(state_->display, state_->root, gc, r.x, r.y, r.width, r.height);
  }
  XFreeGC(state_->display, gc);
  XSync(state_->display, False);
}

void X11Scene::set_cursor(bool visible) {
  constexpr int side = 16;
  char bits[side * side / 8];
  for (char& b : bits) {
    b = visible ? static_cast<char>(0xff) : 0;
  }
  Display* d = state_->display;
  Pixmap source = XCreateBitmapFromData(d, state_->root, bits, side, side);
  Pixmap mask = XCreateBitmapFromData(d, state_->root, bits, side, side);
  XColor red{};
  red.red = 0xffff;
  red.flags = DoRed | DoGreen | DoBlue;
  XColor black{};
  black.flags = DoRed | DoGreen | DoBlue;
  Cursor cursor = XCreatePixmapCursor(d, source, mask, &red, &black, 3, 5);
  XDefineCursor(d, state_->root, cursor);
  XFreeCursor(d, cursor);
  XFreePixmap(d, source);
  XFreePixmap(d, mask);
  XSync(d, False);
}

void X11Scene::move_pointer(int x, int y) {
  XWarpPointer(state_->display, None, state_->root, 0, 0, 0, 0, x, y);
  XSync(state_->display, False);
}

void X11Scene::move_pointer_by_device(int x, int y) {
  XTestFakeMotionEvent(state_->display, DefaultScreen(state_->display), x, y, CurrentTime);
  XSync(state_->display, False);
}

std::pair<int, int> X11Scene::pointer() {
  const auto state = platform::x11::query_pointer(state_->display);
  return state ? std::pair{state->x, state->y} : std::pair{-1, -1};
}

void X11Scene::open_focused_window() {
  Display* d = state_->display;
  state_->window = XCreateSimpleWindow(d, state_->root, 0, 0, 300, 200, 0, 0, 0xFFFFFF);
  XSelectInput(d, state_->window, KeyPressMask | StructureNotifyMask);
  XMapWindow(d, state_->window);
  XEvent event{};
  do {
    XNextEvent(d, &event);
  } while (event.type != MapNotify);
  XSetInputFocus(d, state_->window, RevertToPointerRoot, CurrentTime);
  XSync(d, False);
}

std::vector<std::pair<unsigned, unsigned long>> X11Scene::key_presses(std::size_t count,
                                                                      int seconds) {
  Display* d = state_->display;
  std::vector<std::pair<unsigned, unsigned long>> presses;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (presses.size() < count && std::chrono::steady_clock::now() < deadline) {
    if (XPending(d) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    XEvent event{};
    XNextEvent(d, &event);
    if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
    } else if (event.type == KeyPress) {
      presses.emplace_back(event.xkey.keycode, XLookupKeysym(&event.xkey, 0));
    }
  }
  return presses;
}

void X11Scene::show_window(int x, int y, unsigned width, unsigned height) {
  Display* d = state_->display;
  state_->window = XCreateSimpleWindow(d, state_->root, x, y, width, height, 0, 0, 0);
  state_->window_width = width;
  state_->window_height = height;
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;  // placed where asked, whatever manages windows
  XChangeWindowAttributes(d, state_->window, CWOverrideRedirect, &attributes);
  XSelectInput(d, state_->window, StructureNotifyMask);
  XMapWindow(d, state_->window);
  XEvent event{};
  do {
    XNextEvent(d, &event);
  } while (event.type != MapNotify);
  XSync(d, False);
}

void X11Scene::repaint_window(std::uint32_t colour) {
  Display* d = state_->display;
  GC gc = XCreateGC(d, state_->window, 0, nullptr);
  XSetForeground(d, gc, colour);
  XFillRectangle(d, state_->window, gc, 0, 0, state_->window_width, state_->window_height);
  XFreeGC(d, gc);
  XSync(d, False);
}

int X11Scene::root_children() {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  XQueryTree(state_->display, state_->root, &root, &parent, &children, &count);
  if (children != nullptr) XFree(children);
  return static_cast<int>(count);
}

std::vector<std::uint32_t> X11Scene::root_pixels(unsigned width, unsigned height) {
  XImage* image = XGetImage(state_->display, state_->root, 0, 0, width, height, AllPlanes, ZPixmap);
  std::vector<std::uint32_t> out;
  out.reserve(std::size_t{width} * height);
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) {
      out.push_back(static_cast<std::uint32_t>(XGetPixel(image, static_cast<int>(x), static_cast<int>(y))) & 0xFFFFFF);
    }
  }
  XDestroyImage(image);
  return out;
}

}  // namespace kivo::test_support
