// Fakes of the desktop probe and of screen capture. The probe answers the gate's facts as the test
// sets them (also between calls) and logs the order it was asked in; the capture holds a desktop
// picture the test paints, hands it out in any pixel layout, and can report any virtual screen
// (negative origins, sizes past every limit), fail each step, and run a test's action after every
// grab. Its change reports answer "everything changed", as a display that cannot tell does, until
// the test asks it to report what the test drew; waiting for changes then sleeps until the test
// draws. Both may be used from several threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_probe.h"
#include "platform/platform.h"
#include "platform/screen_capture.h"

namespace kivo::test_support {

struct DesktopFacts {
  bool session_active = true;
  std::optional<std::string> window_station = "WinSta0";
  bool input_desktop_opens = true;
  std::optional<std::string> input_desktop = "Default";
  std::optional<std::string> thread_desktop = "Default";
};

class FakeDesktopProbe final : public platform::DesktopProbe {
 public:
  void set(DesktopFacts facts);
  DesktopFacts facts() const;
  // The questions asked so far: "session", "station", "open", "input", "thread".
  std::vector<std::string> calls() const;
  void clear_calls();
  // Input desktops opened and not yet released.
  int open_desktops() const;

  bool session_active() override;
  std::optional<std::string> window_station_name() override;
  std::unique_ptr<platform::InputDesktop> open_input_desktop() override;
  std::optional<std::string> thread_desktop_name() override;

 private:
  friend class FakeInputDesktop;
  void log(std::string call);

  mutable std::mutex mutex_;
  DesktopFacts facts_;
  std::vector<std::string> calls_;
  int open_desktops_ = 0;
};

class FakeScreenCapture final : public platform::ScreenCapture {
 public:
  // The desktop picture, 0xRRGGBB values, `width` × `height`, whose top left pixel lies at the
  // virtual screen's origin. Reporting a 1920×1080 screen at 0,0 and a black picture to start.
  void set_screen(std::optional<platform::VirtualScreen> screen);
  void set_desktop(std::uint32_t width, std::uint32_t height, std::uint32_t colour = 0);
  // Fills a rectangle of the picture, in desktop pixels from its top left corner.
  void fill(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
            std::uint32_t colour);
  void set_pixel_format(platform::PixelFormat format);
  void set_cursor(std::optional<platform::CursorImage> cursor);
  void fail_dpi(bool fails);
  void fail_grab(std::optional<platform::GrabFault> fault);
  // A grab that returns a picture of another size than asked.
  void grab_short(bool short_grab);
  // Runs after every grab, outside the fake's lock.
  void after_grab(std::function<void()> action);

  // From now on take_changes() reports what the test changed since the last look: painting
  // (set_desktop, fill) as pixels, set_cursor as the cursor.
  void report_changes();

  int grabs() const;
  int looks() const;  // calls of take_changes()
  int waits() const;  // calls of wait_for_changes()
  // DPI changes entered and not left.
  int dpi_entered() const;

  bool enter_capture_dpi() override;
  void leave_capture_dpi() override;
  std::optional<platform::VirtualScreen> virtual_screen() override;
  std::expected<std::unique_ptr<platform::ScreenGrab>, platform::GrabFault> grab(
      const platform::VirtualScreen& area) override;
  std::optional<platform::CursorImage> cursor() override;
  platform::ScreenChanges take_changes() override;
  // Until the test paints or sets the cursor, in real time; at once while it reports everything.
  bool wait_for_changes(std::chrono::milliseconds timeout) override;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_signal_;
  std::optional<platform::VirtualScreen> screen_ = platform::VirtualScreen{0, 0, 1920, 1080};
  std::uint32_t desktop_width_ = 1920;
  std::uint32_t desktop_height_ = 1080;
  std::vector<std::uint32_t> desktop_ = std::vector<std::uint32_t>(1920 * 1080);
  platform::PixelFormat format_;
  std::optional<platform::CursorImage> cursor_;
  bool dpi_fails_ = false;
  std::optional<platform::GrabFault> grab_fault_;
  bool grab_short_ = false;
  std::function<void()> after_grab_;
  int grabs_ = 0;
  int looks_ = 0;
  int waits_ = 0;
  int dpi_entered_ = 0;
  bool reports_changes_ = false;
  platform::ScreenChanges changed_;
};

// Installs the two fakes into the current platform for the lifetime of the object.
class FakeCapturePlatform {
 public:
  FakeCapturePlatform();
  ~FakeCapturePlatform();
  FakeCapturePlatform(const FakeCapturePlatform&) = delete;
  FakeCapturePlatform& operator=(const FakeCapturePlatform&) = delete;

  FakeDesktopProbe probe;
  FakeScreenCapture capture;

 private:
  platform::Platform previous_;
};

}  // namespace kivo::test_support
