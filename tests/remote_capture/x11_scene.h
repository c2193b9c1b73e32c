// What the X11 capture tests draw on the test's X server, through a connection of their own:
// rectangles on the root window, the root's cursor and the pointer's place, and the root's pixels
// as a plain client reads them. Kept apart from the tests: Xlib's macros clash with GoogleTest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kivo::test_support {

struct SceneRect {
  int x, y;
  unsigned width, height;
  std::uint32_t colour;  // 0xRRGGBB
};

class X11Scene {
 public:
  X11Scene();  // throws when there is no display
  ~X11Scene();
  X11Scene(const X11Scene&) = delete;
  X11Scene& operator=(const X11Scene&) = delete;

  int depth() const;
  void paint(const std::vector<SceneRect>& rects);
  // A 16×16 cursor, opaque red with its hotspot at 3,5; or one that shows nothing.
  void set_cursor(bool visible);
  // Places the pointer as a program does (no input device moves it)...
  void move_pointer(int x, int y);
  // ...or moves it as a mouse does, through the server's test input device.
  void move_pointer_by_device(int x, int y);
  // Where the pointer is on the root window.
  std::pair<int, int> pointer();
  // A window at 0,0 that has the keyboard focus, and the key presses it received since, as
  // (keycode, keysym of the first level), read until `count` arrived or `seconds` passed.
  void open_focused_window();
  std::vector<std::pair<unsigned, unsigned long>> key_presses(std::size_t count, int seconds);
  // A plain window of the scene's own, mapped at x,y, and painted all over in one colour.
  void show_window(int x, int y, unsigned width, unsigned height);
  void repaint_window(std::uint32_t colour);
  // How many windows the root has, mapped or not.
  int root_children();
  // The root's pixels, 0xRRGGBB, rows top to bottom.
  std::vector<std::uint32_t> root_pixels(unsigned width, unsigned height);

 private:
  struct State;
  State* state_;
};

}  // namespace kivo::test_support
