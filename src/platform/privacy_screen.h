// What the customer's privacy cover needs of the display: topmost windows that let every click
// through and never take the focus, kept out of screen capture when the system can do that (and
// read back whether it did), placed and verified at their rectangle; single pixels read as
// screen capture sees them; the local hotkey Ctrl+Shift+F11, a 250 ms timer and the events of
// the windows' own thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace kivo::platform {

struct CoverRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  bool operator==(const CoverRect&) const = default;
};

// The display affinity that keeps a window out of capture, as the system reads it back.
inline constexpr std::uint32_t exclude_from_capture = 0x11;

struct CoverWindowSpec {
  CoverRect rect;
  std::uint32_t colour = 0;  // 0x00BBGGRR
  // The cover itself: paints the texts, owns the hotkey and the timer, ends the event loop.
  bool cover = false;
};

enum class CoverWindowFault { not_created, layering_refused };

// What the windows' thread is told, one at a time.
enum class CoverEvent {
  timer,           // the cover's 250 ms tick
  display_change,  // monitors or their resolution changed
  hotkey,          // Ctrl+Shift+F11
  close,           // a close request (from post_close or from the system)
  loop_failed,     // the event loop itself broke
};

using CoverWindowId = std::uint64_t;

// The display as one cover thread uses it; made, used and dropped on that thread. Dropping it
// destroys whatever windows are still alive.
class CoverDisplay {
 public:
  virtual ~CoverDisplay() = default;

  // The thread's DPI mode for the cover (physical pixels on every monitor); every successful
  // enter is undone by leave on the same thread.
  virtual bool enter_dpi() = 0;
  virtual void leave_dpi() = 0;
  // Makes the windows' class ready; false when the system refuses.
  virtual bool prepare_instance() = 0;
  virtual bool register_class() = 0;
  // Whether the compositor that can keep windows out of capture runs.
  virtual bool composition_on() = 0;
  // The primary screen's size; the whole virtual screen (x, y, width, height as the system
  // reports them).
  virtual std::optional<CoverRect> primary_screen() = 0;
  virtual std::optional<CoverRect> virtual_screen() = 0;

  // A new window, hidden, opaque, at the rectangle its description gives.
  virtual std::expected<CoverWindowId, CoverWindowFault> create_window(const CoverWindowSpec& spec) = 0;
  // Asks the system to keep the window out of capture; false when it refuses.
  virtual bool set_capture_affinity(CoverWindowId window, std::uint32_t affinity) = 0;
  // The affinity as the system reads it back; nothing when it cannot tell.
  virtual std::optional<std::uint32_t> capture_affinity(CoverWindowId window) = 0;
  // Shows the window topmost at the rectangle without activating it, and repaints it.
  virtual bool place(CoverWindowId window, const CoverRect& rect) = 0;
  // Where the window is while it is visible; nothing when it is hidden or gone.
  virtual std::optional<CoverRect> visible_rect(CoverWindowId window) = 0;
  // Repaints the window; the cover with its dot at animation step `counter`.
  virtual void repaint(CoverWindowId window, std::uint32_t counter) = 0;
  // Hides and destroys the window.
  virtual void destroy(CoverWindowId window) = 0;
  // Waits until the composed screen shows what was drawn so far.
  virtual bool flush() = 0;
  // The pixel at (x, y) as screen capture sees it, 0x00BBGGRR.
  virtual std::optional<std::uint32_t> sample_pixel(std::int32_t x, std::int32_t y) = 0;

  // Ctrl+Shift+F11 and the 250 ms tick, for the cover window.
  virtual bool register_hotkey(CoverWindowId window) = 0;
  virtual bool start_timer(CoverWindowId window) = 0;
  // A function that any thread may call to ask the cover window to close.
  virtual std::function<void()> close_poster(CoverWindowId window) = 0;
  // Blocks until the next event of the thread's windows.
  virtual CoverEvent next_event() = 0;
};

class PrivacyScreen {
 public:
  virtual ~PrivacyScreen() = default;
  // The display for the calling thread.
  virtual std::unique_ptr<CoverDisplay> open() = 0;
};

}  // namespace kivo::platform
