/*
 * Implements the desktop probe and screen capture fakes. FakeDesktopProbe logs each probe call by
 * a short name and answers from the facts the test set, counting each input desktop it opens until
 * that desktop is destroyed. FakeScreenCapture keeps a desktop as a row-major array of 0xRRGGBB
 * colours, and grab encodes it into the chosen pixel format with padded rows once the fault and
 * area checks pass. Changes to the pixels or the cursor are flagged for take_changes and wake
 * wait_for_changes, but only after report_changes. FakeCapturePlatform installs both fakes into
 * the current platform for its lifetime.
 */
#include "support/fake_screen_capture.h"

#include <bit>
#include <utility>

namespace kivo::test_support {

class FakeInputDesktop final : public platform::InputDesktop {
 public:
  FakeInputDesktop(FakeDesktopProbe& probe, std::optional<std::string> name)
      : probe_(probe), name_(std::move(name)) {}
  ~FakeInputDesktop() override {
    const std::lock_guard lock(probe_.mutex_);
    --probe_.open_desktops_;
  }
  FakeInputDesktop(const FakeInputDesktop&) = delete;
  FakeInputDesktop& operator=(const FakeInputDesktop&) = delete;

  std::optional<std::string> name() const override {
    probe_.log("input");
    return name_;
  }

 private:
  FakeDesktopProbe& probe_;
  std::optional<std::string> name_;
};

void FakeDesktopProbe::set(DesktopFacts facts) {
  const std::lock_guard lock(mutex_);
  facts_ = std::move(facts);
}

DesktopFacts FakeDesktopProbe::facts() const {
  const std::lock_guard lock(mutex_);
  return facts_;
}

std::vector<std::string> FakeDesktopProbe::calls() const {
  const std::lock_guard lock(mutex_);
  return calls_;
}

void FakeDesktopProbe::clear_calls() {
  const std::lock_guard lock(mutex_);
  calls_.clear();
}

int FakeDesktopProbe::open_desktops() const {
  const std::lock_guard lock(mutex_);
  return open_desktops_;
}

void FakeDesktopProbe::log(std::string call) {
  const std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

bool FakeDesktopProbe::session_active() {
  log("session");
  return facts().session_active;
}

std::optional<std::string> FakeDesktopProbe::window_station_name() {
  log("station");
  return facts().window_station;
}

std::unique_ptr<platform::InputDesktop> FakeDesktopProbe::open_input_desktop() {
  // log locks mutex_ itself, so it has to run before the lock here is taken; locking a std::mutex
  // twice on one thread is undefined behaviour.
  log("open");
  const std::lock_guard lock(mutex_);
  if (!facts_.input_desktop_opens) {
    return nullptr;
  }
  ++open_desktops_;
  return std::make_unique<FakeInputDesktop>(*this, facts_.input_desktop);
}

std::optional<std::string> FakeDesktopProbe::thread_desktop_name() {
  log("thread");
  return facts().thread_desktop;
}

namespace {

// A colour's 8 bits into the bits of its mask.
std::uint32_t pack_channel(std::uint32_t value, std::uint32_t mask) {
  if (mask == 0) {
    return 0;
  }
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  const std::uint32_t max = (std::uint32_t{1} << bits) - 1;
  // Eight or more bits shift the value up: 0xff into a 10-bit mask gives 0x3fc. Fewer bits rescale
  // with rounding: 0xff into a 5-bit mask gives (255*31+127)/255 = 31, and 0x80 gives
  // (128*31+127)/255 = 16.
  const std::uint32_t scaled = bits >= 8 ? value << (bits - 8) : (value * max + 127) / 255;
  return (scaled << shift) & mask;
}

class FakeGrab final : public platform::ScreenGrab {
 public:
  FakeGrab(std::vector<std::uint8_t> bytes, std::uint32_t width, std::uint32_t height,
           std::size_t stride, platform::PixelFormat format)
      : bytes_(std::move(bytes)), width_(width), height_(height), stride_(stride), format_(format) {}
  platform::PixelView pixels() const override {
    return {bytes_.data(), width_, height_, stride_, format_};
  }

 private:
  mutable std::vector<std::uint8_t> bytes_;  // the caller's to draw into
  std::uint32_t width_;
  std::uint32_t height_;
  std::size_t stride_;
  platform::PixelFormat format_;
};

}  // namespace

void FakeScreenCapture::set_screen(std::optional<platform::VirtualScreen> screen) {
  const std::lock_guard lock(mutex_);
  screen_ = screen;
}

void FakeScreenCapture::set_desktop(std::uint32_t width, std::uint32_t height,
                                    std::uint32_t colour) {
  const std::lock_guard lock(mutex_);
  desktop_width_ = width;
  desktop_height_ = height;
  // Replacing the desktop sets every pixel to the one colour and counts as a pixel change.
  desktop_.assign(std::size_t{width} * height, colour);
  changed_.pixels = true;
  changed_signal_.notify_all();
}

void FakeScreenCapture::fill(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                             std::uint32_t height, std::uint32_t colour) {
  const std::lock_guard lock(mutex_);
  // Parts of the rectangle beyond the desktop's right or bottom edge are skipped rather than
  // written.
  for (std::uint32_t row = y; row < y + height && row < desktop_height_; ++row) {
    for (std::uint32_t column = x; column < x + width && column < desktop_width_; ++column) {
      desktop_[std::size_t{row} * desktop_width_ + column] = colour;
    }
  }
  changed_.pixels = true;
  changed_signal_.notify_all();
}

void FakeScreenCapture::set_pixel_format(platform::PixelFormat format) {
  const std::lock_guard lock(mutex_);
  format_ = format;
}

void FakeScreenCapture::set_cursor(std::optional<platform::CursorImage> cursor) {
  const std::lock_guard lock(mutex_);
  cursor_ = std::move(cursor);
  changed_.cursor = true;
  changed_signal_.notify_all();
}

void FakeScreenCapture::fail_dpi(bool fails) {
  const std::lock_guard lock(mutex_);
  dpi_fails_ = fails;
}

void FakeScreenCapture::fail_grab(std::optional<platform::GrabFault> fault) {
  const std::lock_guard lock(mutex_);
  grab_fault_ = fault;
}

void FakeScreenCapture::grab_short(bool short_grab) {
  const std::lock_guard lock(mutex_);
  grab_short_ = short_grab;
}

void FakeScreenCapture::after_grab(std::function<void()> action) {
  const std::lock_guard lock(mutex_);
  after_grab_ = std::move(action);
}

void FakeScreenCapture::report_changes() {
  const std::lock_guard lock(mutex_);
  reports_changes_ = true;
  // Turning reporting on discards flags set earlier, so only changes made after this call are
  // reported.
  changed_ = {};
}

int FakeScreenCapture::looks() const {
  const std::lock_guard lock(mutex_);
  return looks_;
}

platform::ScreenChanges FakeScreenCapture::take_changes() {
  const std::lock_guard lock(mutex_);
  ++looks_;
  // Before report_changes each call returns a value-initialised ScreenChanges and leaves the flags
  // alone; afterwards it returns the flags and clears both, so each change is reported once.
  if (!reports_changes_) {
    return {};
  }
  return std::exchange(changed_, platform::ScreenChanges{false, false});
}

bool FakeScreenCapture::wait_for_changes(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  ++waits_;
  if (!reports_changes_) {
    // Without reporting the wait returns true at once, as though a change had come; with it, false
    // means the timeout passed with no change.
    return true;
  }
  return changed_signal_.wait_for(lock, timeout, [this] { return changed_.any(); });
}

int FakeScreenCapture::waits() const {
  const std::lock_guard lock(mutex_);
  return waits_;
}

int FakeScreenCapture::grabs() const {
  const std::lock_guard lock(mutex_);
  return grabs_;
}

int FakeScreenCapture::dpi_entered() const {
  const std::lock_guard lock(mutex_);
  return dpi_entered_;
}

bool FakeScreenCapture::enter_capture_dpi() {
  const std::lock_guard lock(mutex_);
  if (dpi_fails_) {
    return false;
  }
  ++dpi_entered_;
  return true;
}

void FakeScreenCapture::leave_capture_dpi() {
  const std::lock_guard lock(mutex_);
  --dpi_entered_;
}

std::optional<platform::VirtualScreen> FakeScreenCapture::virtual_screen() {
  const std::lock_guard lock(mutex_);
  return screen_;
}

std::expected<std::unique_ptr<platform::ScreenGrab>, platform::GrabFault> FakeScreenCapture::grab(
    const platform::VirtualScreen& area) {
  std::unique_ptr<platform::ScreenGrab> result;
  std::function<void()> action;
  {
    const std::lock_guard lock(mutex_);
    ++grabs_;
    action = after_grab_;
    // The grab is counted and the after-grab action copied before any failure check, so failed
    // grabs are counted too, but the action runs only on success.
    if (grab_fault_) {
      return std::unexpected(*grab_fault_);
    }
    // Like a display asked for more than its screen holds.
    if (!screen_ || area != *screen_ || area.width <= 0 || area.height <= 0) {
      return std::unexpected(platform::GrabFault::copy_failed);
    }
    // grab_short makes the grab one column narrower than asked, 1919 for a 1920-wide area, while
    // still succeeding.
    const auto width = static_cast<std::uint32_t>(area.width) - (grab_short_ ? 1 : 0);
    const auto height = static_cast<std::uint32_t>(area.height);
    const std::uint8_t bytes = format_.bytes_per_pixel;
    // Rows padded as displays pad them, so that a reader ignoring the stride shows.
    const std::size_t stride = std::size_t{width} * bytes + 8;
    // Only the 8 padding bytes per row keep the 0xAB fill: with 4 bytes per pixel and width 2 the
    // stride is 16, and bytes 8 to 15 of each row stay 0xAB.
    std::vector<std::uint8_t> data(stride * height, 0xAB);
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        // Pixels beyond the desktop array read as colour 0.
        const std::uint32_t rgb = x < desktop_width_ && y < desktop_height_
                                      ? desktop_[std::size_t{y} * desktop_width_ + x]
                                      : 0;
        const std::uint32_t value = pack_channel((rgb >> 16) & 0xff, format_.red_mask) |
                                    pack_channel((rgb >> 8) & 0xff, format_.green_mask) |
                                    pack_channel(rgb & 0xff, format_.blue_mask);
        std::uint8_t* p = data.data() + y * stride + std::size_t{x} * bytes;
        for (int i = 0; i < bytes; ++i) {
          // Bytes go out least significant first unless big_endian is set: 0x123456 in 3 bytes is
          // 56 34 12, or 12 34 56 when big-endian.
          const int shift = 8 * (format_.big_endian ? bytes - 1 - i : i);
          p[i] = static_cast<std::uint8_t>(value >> shift);
        }
      }
    }
    result = std::make_unique<FakeGrab>(std::move(data), width, height, stride, format_);
  }
  // The action runs after the lock is released, so it may call back into the fake, for example to
  // change the desktop between grabs.
  if (action) {
    action();
  }
  return result;
}

std::optional<platform::CursorImage> FakeScreenCapture::cursor() {
  const std::lock_guard lock(mutex_);
  return cursor_;
}

FakeCapturePlatform::FakeCapturePlatform() : previous_(platform::current()) {
  platform::Platform installed = previous_;
  installed.desktop_probe = &probe;
  installed.screen_capture = &capture;
  platform::install(installed);
}

FakeCapturePlatform::~FakeCapturePlatform() { platform::install(previous_); }

}  // namespace kivo::test_support
