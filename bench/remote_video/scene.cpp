/*
 * Draws an animated desktop on the X display named by $DISPLAY, from a forked child process, on a
 * fixed schedule of 60 frames a second. A gradient pixmap twice the screen's width is built once
 * in the server. Each frame copies a screen-wide slice of that pixmap at a shifting offset,
 * repaints three windows at sliding positions with text taken from a fixed word list, and redraws
 * a frame counter. The drawing loop never returns, so the child draws until the process returned
 * by start_scene is stopped.
 */
#include "scene.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace kivo::bench {
namespace {

constexpr int screen_width = 1920;
constexpr int screen_height = 1080;
constexpr int band_height = 240;

// Packs three channels as 0xRRGGBB, each masked to its low 8 bits: rgb(0, 96, 128) is 0x006080,
// and rgb(300, 0, 0) wraps to 0x2C0000.
unsigned long rgb(int r, int g, int b) {
  return (static_cast<unsigned long>(r & 0xff) << 16) | (static_cast<unsigned long>(g & 0xff) << 8) |
         static_cast<unsigned long>(b & 0xff);
}

// A gradient twice the screen's width, made once in the server, so that drifting it costs one
// copy a frame.
Pixmap gradient_pixmap(Display* display, Window root) {
  const int width = screen_width * 2;
  Pixmap pixmap = XCreatePixmap(display, root, width, band_height, 24);
  GC gc = XCreateGC(display, pixmap, 0, nullptr);
  // Four bytes a pixel, to match the 32-bit pad given to XCreateImage; the image borrows this
  // buffer rather than owning it.
  std::vector<char> data(static_cast<std::size_t>(width) * band_height * 4);
  XImage* image = XCreateImage(display, DefaultVisual(display, DefaultScreen(display)), 24, ZPixmap,
                               0, data.data(), width, band_height, 32, 0);
  for (int y = 0; y < band_height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The pattern repeats every screen width, so any screen-wide slice that starts below 1920
      // looks the same at its seams: an offset of 80 covers columns 80 to 1999.
      const int t = x % screen_width;
      XPutPixel(image, x, y, rgb(t * 255 / screen_width, 80 + y * 120 / band_height,
                                 255 - t * 200 / screen_width));
    }
  }
  XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, width, band_height);
  // XDestroyImage frees the image's data pointer, so that pointer is cleared first; the vector
  // still owns the buffer and frees it on return.
  image->data = nullptr;
  XDestroyImage(image);
  XFreeGC(display, gc);
  return pixmap;
}

const char* const words[] = {"Arquivo", "Editar", "Exibir", "relatorio", "dispositivo", "USB",
                             "conectado", "sessao", "tecnico", "cliente", "atualizacao", "rede",
                             "endereco", "10.78.0.1", "porta", "3241", "quadro", "JPEG"};

std::string text_line(long n) {
  std::string line = std::to_string(n) + ": ";
  for (int i = 0; i < 9; ++i) {
    // The word index for line n and slot i is (7n + 3i) mod 18; for n = 0 the nine slots take
    // words 0, 3, 6, 9, 12, 15, 0, 3, 6.
    line += words[static_cast<std::size_t>(n * 7 + i * 3) % std::size(words)];
    line += ' ';
  }
  return line;
}

void run(Display* display) {
  const Window root = DefaultRootWindow(display);
  GC gc = XCreateGC(display, root, 0, nullptr);
  XFontStruct* font = XLoadQueryFont(display, "fixed");
  if (font != nullptr) {
    XSetFont(display, gc, font->fid);
  }
  const Pixmap gradient = gradient_pixmap(display, root);
  XSetForeground(display, gc, rgb(0, 96, 128));
  XFillRectangle(display, root, gc, 0, 0, screen_width, screen_height);
  // This is 16666 µs after integer division. next advances by this fixed amount, so a frame that
  // runs late shortens the following sleeps instead of shifting the whole schedule.
  const auto period = std::chrono::microseconds(1'000'000 / 60);
  auto next = std::chrono::steady_clock::now();
  for (long frame = 0;; ++frame) {
    // Wallpaper band, drifting two pixels a frame.
    XCopyArea(display, gradient, root, gc, static_cast<int>((frame * 2) % screen_width), 0,
              screen_width, band_height, 0, screen_height - band_height);
    // Windows with title bars, sliding back and forth: a terminal whose lines scroll, a list of
    // a few entries and a small dialog, on the flat wallpaper.
    for (int w = 0; w < 3; ++w) {
      // Window w steps right by w + 1 pixels a frame and wraps back after 120 pixels; the three
      // windows start 560 pixels apart.
      const int x = 80 + w * 560 + static_cast<int>((frame * (w + 1)) % 120);
      const int y = 60 + w * 90;
      const int height = w == 0 ? 420 : w == 1 ? 300 : 160;
      const int lines = w == 0 ? 24 : w == 1 ? 8 : 2;
      const int spacing = w == 0 ? 15 : 30;
      XSetForeground(display, gc, rgb(0, 96, 128));
      // The 4-pixel strip left of the window repaints wallpaper over the columns that the last
      // rightward step uncovered, a step of at most 3 pixels.
      XFillRectangle(display, root, gc, x - 4, y, 4, height);
      XSetForeground(display, gc, rgb(40 + w * 60, 60, 140));
      XFillRectangle(display, root, gc, x, y, 480, 28);
      XSetForeground(display, gc, w == 0 ? rgb(20, 20, 20) : rgb(245, 245, 245));
      XFillRectangle(display, root, gc, x, y + 28, 480, height - 28);
      XSetForeground(display, gc, w == 0 ? rgb(200, 230, 200) : rgb(30, 30, 30));
      for (int line = 0; line < lines; ++line) {
        // frame / 4 moves the line numbers on every fourth frame, so the text scrolls one line at
        // a time, 15 lines a second; the w * 100 offset gives each window lines of its own.
        const std::string text = text_line(frame / 4 + line + w * 100);
        // Only the terminal draws whole lines; the other two windows cut each line at 24
        // characters.
        const int length = w == 0 ? static_cast<int>(text.size()) : std::min<int>(24, static_cast<int>(text.size()));
        XDrawString(display, root, gc, x + 8, y + 46 + line * spacing, text.data(), length);
      }
      if (w == 2) {
        XSetForeground(display, gc, rgb(60, 120, 200));
        XFillRectangle(display, root, gc, x + 360, y + 116, 100, 30);
      }
    }
    // A counter that changes every frame.
    XSetForeground(display, gc, rgb(255, 255, 255));
    XFillRectangle(display, root, gc, 1700, 20, 200, 30);
    XSetForeground(display, gc, rgb(0, 0, 0));
    const std::string counter = "quadro " + std::to_string(frame);
    XDrawString(display, root, gc, 1710, 40, counter.data(), static_cast<int>(counter.size()));
    // Waits until the server has handled every request of the frame, so the sleep starts from a
    // drawn frame and requests do not pile up across frames.
    XSync(display, False);
    next += period;
    std::this_thread::sleep_until(next);
  }
}

}  // namespace

ChildProcess start_scene() {
  return ChildProcess::fork_running([] {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
      // _Exit leaves the forked child without running the parent's exit handlers or flushing its
      // stdio buffers.
      std::_Exit(1);
    }
    run(display);
  });
}

}  // namespace kivo::bench
