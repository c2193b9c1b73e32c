// Pictures of the whole desktop as the display holds them: the virtual screen's placement (all
// monitors), one full-resolution grab of it, and the mouse cursor. Scaling, conversion to RGB and
// drawing the cursor happen above, in the capture area.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

namespace kivo::platform {

// The rectangle of all monitors in desktop coordinates, as the system reports it: the sides may
// come back zero or negative when the system has nothing to show.
struct VirtualScreen {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  bool operator==(const VirtualScreen&) const = default;
};

// How one pixel lies in memory: 1 to 4 bytes, read as one integer in the given byte order; each
// colour is the bits of its mask (contiguous, at most 16 of them).
struct PixelFormat {
  std::uint8_t bytes_per_pixel = 4;
  bool big_endian = false;
  std::uint32_t red_mask = 0x00ff0000;
  std::uint32_t green_mask = 0x0000ff00;
  std::uint32_t blue_mask = 0x000000ff;

  bool operator==(const PixelFormat&) const = default;
};

// A view of grabbed pixels, rows top to bottom, `stride` bytes apart. The pixels are the
// caller's to change until the next grab (the capture draws the cursor into them).
struct PixelView {
  std::uint8_t* data = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;
  PixelFormat format;
};

// One grab. Its pixels stay valid while it lives and until the same thread grabs again.
class ScreenGrab {
 public:
  virtual ~ScreenGrab() = default;
  virtual PixelView pixels() const = 0;
};

// Which step of a grab failed.
enum class GrabFault {
  display_unavailable,  // the display could not be reached
  no_frame_memory,      // no memory for the picture
  copy_failed,          // the display refused the copy
};

// The mouse cursor at the moment it was read. Colour cursors carry premultiplied ARGB pixels;
// monochrome ones carry the system's two masks stacked in one picture twice the cursor's height
// (the top half ANDed with the screen, the bottom half XORed onto it, each pixel 0 or 1).
struct CursorImage {
  bool showing = true;
  std::int32_t x = 0;  // the pointer's position in desktop coordinates
  std::int32_t y = 0;
  std::int32_t hotspot_x = 0;
  std::int32_t hotspot_y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;  // of the picture: twice the cursor's for a monochrome one
  bool monochrome = false;
  std::vector<std::uint32_t> pixels;  // width × height, rows top to bottom
};

// What the display reported since the previous look. A display that cannot tell reports
// everything as changed.
struct ScreenChanges {
  bool pixels = true;  // something was drawn on the screen
  bool cursor = true;  // the pointer moved or the cursor took another shape

  bool any() const { return pixels || cursor; }
  bool operator==(const ScreenChanges&) const = default;
};

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;

  // Makes the calling thread see the desktop in physical pixels on every monitor, as captures
  // need; false when the system refuses. Every successful call is undone by leave_capture_dpi()
  // on the same thread.
  virtual bool enter_capture_dpi() = 0;
  virtual void leave_capture_dpi() = 0;

  // The virtual screen now; nothing when the system cannot tell.
  virtual std::optional<VirtualScreen> virtual_screen() = 0;
  // The pixels of the given rectangle of the desktop, at full resolution.
  virtual std::expected<std::unique_ptr<ScreenGrab>, GrabFault> grab(const VirtualScreen& area) = 0;
  // The current mouse cursor; nothing when it cannot be read.
  virtual std::optional<CursorImage> cursor() = 0;
  // Whether the screen's pixels, the pointer's place or the cursor's shape changed since the
  // previous call on the calling thread; the first call on a thread answers that everything did.
  // A change that happens after a call is reported by the next one: when a call reports nothing,
  // the screen still looks as a grab made after the previous call showed it.
  virtual ScreenChanges take_changes() = 0;
  // Sleeps until the display has something new for take_changes() on the calling thread (drawing,
  // a new cursor shape, the pointer moved by any input device) or the timeout passes; true when
  // something came, false on the timeout. The changes stay for the next take_changes(), which
  // tells them apart. A display that cannot tell answers true at once, as its changes report
  // everything. Moves of the pointer that no input device made (a program placing it) may not
  // wake it; take_changes() still reports them.
  virtual bool wait_for_changes(std::chrono::milliseconds timeout) = 0;
};

}  // namespace kivo::platform
