// The sender on a real X server's screen (the test runs under Xvfb), counting on the capture
// facility: while nothing changes it sends one frame a second and grabs the pixels again only
// every few seconds, and the encode figures stay those of the last frame encoded (slow grabs stay
// slow); a window that repaints and a moved pointer are sent without waiting for that second;
// drawing the display does not report is found by the grab of a still screen; a repaint that
// leaves every pixel as it was is grabbed, and sends nothing before that second. The sender's
// seconds pass on the manual clock, when the test lets them, so a busy machine changes none of
// these counts; only the encode figure of a still screen is measured on the machine's clock.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <future>
#include <thread>

#include "jpeg_decode.h"
#include "platform/tcp.h"
#include "remote/remote_session.h"
#include "remote/session_clock.h"
#include "remote/video_frame.h"
#include "remote/video_sender.h"
#include "remote_fixture.h"
#include "support/temp_platform.h"
#include "x11_platform.h"
#include "x11_scene.h"

namespace kivo::remote {
namespace {

using namespace std::chrono_literals;
using platform::TcpSocket;

// The display's capture, counted.
class CountingCapture final : public platform::ScreenCapture {
 public:
  explicit CountingCapture(platform::ScreenCapture& inner) : inner_(inner) {
    platform::Platform installed = previous_;
    installed.screen_capture = this;
    platform::install(installed);
  }
  ~CountingCapture() override { platform::install(previous_); }
  CountingCapture(const CountingCapture&) = delete;
  CountingCapture& operator=(const CountingCapture&) = delete;

  int grabs() const { return grabs_.load(); }
  int looks() const { return looks_.load(); }
  int waits() const { return waits_.load(); }
  // Each grab takes this long more on the sender's clock, as on a slow machine.
  void slow_grabs(std::chrono::milliseconds delay) { grab_delay_ = delay; }
  // From now on the display reports no change, whatever is drawn: the drawing it misses.
  void blind() { blind_ = true; }

  bool enter_capture_dpi() override { return inner_.enter_capture_dpi(); }
  void leave_capture_dpi() override { inner_.leave_capture_dpi(); }
  std::optional<platform::VirtualScreen> virtual_screen() override {
    return inner_.virtual_screen();
  }
  std::expected<std::unique_ptr<platform::ScreenGrab>, platform::GrabFault> grab(
      const platform::VirtualScreen& area) override {
    ++grabs_;
    remote_clock().sleep_for(grab_delay_.load());
    return inner_.grab(area);
  }
  std::optional<platform::CursorImage> cursor() override { return inner_.cursor(); }
  platform::ScreenChanges take_changes() override {
    ++looks_;
    const platform::ScreenChanges changes = inner_.take_changes();
    return blind_ ? platform::ScreenChanges{false, false} : changes;
  }
  bool wait_for_changes(std::chrono::milliseconds timeout) override {
    ++waits_;
    if (!blind_) return inner_.wait_for_changes(timeout);
    std::this_thread::sleep_for(timeout);
    return false;
  }

 private:
  platform::ScreenCapture& inner_;
  platform::Platform previous_ = platform::current();
  std::atomic<int> grabs_{0};
  std::atomic<int> looks_{0};
  std::atomic<int> waits_{0};
  std::atomic<std::chrono::milliseconds> grab_delay_{std::chrono::milliseconds{0}};
  std::atomic<bool> blind_{false};
};

struct Frame {
  VideoFrameHeader header;
  std::vector<std::uint8_t> jpeg;
  base::MonoTime queued;  // by the sender's clock
};

// 0xRRGGBB of the decoded frame at x,y.
std::uint32_t decoded_pixel(const test_support::DecodedJpeg& picture, std::uint32_t x,
                            std::uint32_t y) {
  const std::uint8_t* p = &picture.rgb[(std::size_t{y} * picture.width + x) * 3];
  return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

bool near(std::uint32_t got, std::uint32_t expected) {
  for (int shift : {16, 8, 0}) {
    const int a = static_cast<int>((got >> shift) & 0xff);
    const int b = static_cast<int>((expected >> shift) & 0xff);
    if (std::abs(a - b) > 48) return false;
  }
  return true;
}

class DamagedScreen : public ::testing::Test {
 protected:
  static constexpr std::uint32_t background = 0x204060;
  static constexpr std::uint32_t red = 0xFF0000;

  explicit DamagedScreen(test_support::TestClock clock = test_support::TestClock::manual)
      : platform_(clock) {}

  void SetUp() override {
    // Manual settings: a slow (sanitized) build must not make auto mode change the picture.
    start_sender({StreamMode::manual, 1920, 1080, 10, 100000, 80});
  }

  void start_sender(const StreamSettings& settings) {
    scene_.paint({{0, 0, 1920, 1080, background}});
    scene_.show_window(400, 300, 200, 100);
    scene_.repaint_window(background);
    scene_.set_cursor(true);
    scene_.move_pointer(1500, 900);
    auto listener = platform::TcpListener::bind(0x7F000001, 0, 1);
    ASSERT_TRUE(listener);
    auto receiver = TcpSocket::connect(0x7F000001, 0x7F000001, listener->port(), 5000ms);
    ASSERT_TRUE(receiver);
    auto accepted = listener->accept();
    ASSERT_TRUE(accepted);
    receiver_ = std::move(*receiver);
    (void)receiver_.set_receive_timeout(testing::patient_read);
    session_ = std::make_shared<RemoteSession>(
        testing::start_params("client"),
        std::make_shared<const RemoteServices>(default_remote_services()));
    session_->quality_state.requested = settings;
    session_->quality_state.effective = settings;
    auto socket = std::make_shared<TcpSocket>(std::move((*accepted)->socket));
    sender_ = std::async(std::launch::async, [s = session_, socket] {
      return run_video_sender(s, Result<TcpSocket>(std::move(*socket)));
    });
  }

  void TearDown() override {
    if (session_) finish_remote_session(*session_, "stopped", std::nullopt);
    if (sender_.valid()) sender_.get();
  }

  // The next frame, acknowledged.
  Frame next_frame() {
    FrameHeaderBytes bytes{};
    if (!receiver_.read_exact(bytes)) return {};
    Frame frame{decode_frame_header(bytes), {}, {}};
    {
      std::lock_guard lock(session_->pending_mutex);
      for (const auto& pending : session_->pending_frames) {
        if (pending.sequence == frame.header.sequence) frame.queued = pending.sent_at;
      }
    }
    frame.jpeg.resize(frame.header.length);
    if (!receiver_.read_exact(frame.jpeg)) return {};
    (void)receiver_.write_all(encode_frame_ack(frame.header.sequence));
    return frame;
  }

  // A second on the sender's clock, once the sender sleeps on the display.
  void let_a_second_pass() {
    ASSERT_TRUE(testing::let_time_pass(platform_.manual_clock(), [this] { return capture_.waits(); },
                                       1s));
  }

  // The frame that the next second brings.
  Frame next_seconds_frame() {
    let_a_second_pass();
    return next_frame();
  }

  // Reads frames until one shows `colour` at x,y (at most a few); that frame.
  std::optional<Frame> frame_showing(std::uint32_t x, std::uint32_t y, std::uint32_t colour) {
    for (int i = 0; i < 6; ++i) {
      Frame frame = next_frame();
      auto picture = test_support::decode_jpeg(frame.jpeg);
      if (!picture) return std::nullopt;
      if (near(decoded_pixel(*picture, x, y), colour)) return frame;
    }
    return std::nullopt;
  }

  test_support::TempPlatform platform_;
  test_support::X11Scene scene_;
  test_support::X11Platform x11_;
  CountingCapture capture_{x11_.capture};
  TcpSocket receiver_;
  std::shared_ptr<RemoteSession> session_;
  std::future<Result<void>> sender_;
};

TEST_F(DamagedScreen, AStillScreenIsGrabbedOnceAndSentOnceASecond) {
  std::vector<Frame> frames{next_frame()};
  ASSERT_EQ(frames[0].header.sequence, 0u);
  // Six still seconds at 10 frames a second, the sender sleeping on the display between them:
  // each second's frame is the first one again, exactly as encoding the same picture gives it, and
  // nothing goes out before the second is up. The pixels are grabbed again once the regrab period
  // has passed since the last grab: for the third second's frame and for the sixth (each
  // second's frame also waits for the frame interval after the one before, so the seconds run a
  // little late).
  static_assert(still_screen_regrab == 3s);
  constexpr std::array<int, 7> grabs{1, 1, 1, 2, 2, 2, 3};
  EXPECT_EQ(capture_.grabs(), grabs[0]);
  for (std::uint64_t i = 1; i < grabs.size(); ++i) {
    frames.push_back(next_seconds_frame());
    ASSERT_EQ(frames[i].header.sequence, i);
    EXPECT_GE(frames[i].queued - frames[i - 1].queued, 1s) << i;
    EXPECT_EQ(frames[i].jpeg, frames[0].jpeg) << i;
    EXPECT_EQ(capture_.grabs(), grabs[i]) << i;
  }
  // The sender asked the display about once a second (when the second's frame or the grab was
  // due), not at each of the sixty frame intervals.
  EXPECT_LE(capture_.looks(), 12);
}

// The encode figures are measured on the machine's clock, which these tests keep.
class EncodeFigures : public DamagedScreen {
 protected:
  EncodeFigures() : DamagedScreen(test_support::TestClock::system) {}
};

TEST_F(EncodeFigures, AStillScreenKeepsTheLastEncodeFigures) {
  ASSERT_EQ(next_frame().header.sequence, 0u);
  const std::uint64_t encoded = session_->encode_ms.load();
  EXPECT_GT(encoded, 0u) << "a 1920x1080 picture takes time to encode";
  // The same frame again each second: no encoding happened, the technician still sees the
  // figure of the one that did.
  for (std::uint64_t sequence : {1u, 2u}) {
    ASSERT_EQ(next_frame().header.sequence, sequence);
    EXPECT_EQ(session_->encode_ms.load(), encoded) << sequence;
  }
}

// Auto mode already at its lowest settings, on a machine whose grabs take a quarter of a second
// (of the manual clock, which nothing else moves while the sender works): too slow for 5 frames
// a second, and it stays so while the screen is still.
class SlowGrabs : public DamagedScreen {
 protected:
  static constexpr auto grab_delay = 250ms;

  void SetUp() override {
    capture_.slow_grabs(grab_delay);
    start_sender({StreamMode::automatic, 640, 360, 5, 6000, 30});
  }

  bool settings_stable() {
    std::lock_guard lock(session_->quality_mutex);
    return session_->quality_state.stable;
  }
};

TEST_F(SlowGrabs, TheEncodeTimeLeavesOutTheCaptureAndAStillScreenStaysSlow) {
  ASSERT_EQ(next_frame().header.sequence, 0u);
  const std::uint64_t encoded = session_->encode_ms.load();
  EXPECT_LT(encoded, static_cast<std::uint64_t>(grab_delay.count()));
  // Each still second's frame is the first one again: the machine is no faster for it, so auto
  // mode must not count the second as calm (calm seconds raise the settings).
  for (std::uint64_t sequence : {1u, 2u}) {
    ASSERT_EQ(next_seconds_frame().header.sequence, sequence);
    EXPECT_EQ(session_->encode_ms.load(), encoded) << sequence;
  }
  EXPECT_FALSE(settings_stable());
}

TEST_F(DamagedScreen, ARepaintedWindowAndAMovedPointerAreSentAtOnce) {
  const Frame first = next_frame();
  ASSERT_EQ(first.header.sequence, 0u);
  const base::MonoTime repainted = remote_clock().now();
  scene_.repaint_window(red);
  const auto window = frame_showing(500, 350, red);
  ASSERT_TRUE(window);
  // Not the frame a still screen gets each second (no second passes here): the repaint made it.
  EXPECT_LT(window->queued - std::max(first.queued, repainted), 1s);

  // As the technician's input moves it.
  const base::MonoTime moved = remote_clock().now();
  scene_.move_pointer_by_device(900, 500);
  // The cursor is 16 red pixels a side with its hotspot at 3,5.
  const auto pointer = frame_showing(905, 503, red);
  ASSERT_TRUE(pointer);
  EXPECT_LT(pointer->queued - std::max(window->queued, moved), 1s);
}

TEST_F(DamagedScreen, DrawingTheDisplayDoesNotReportIsSentWithinAFewSeconds) {
  const Frame first = next_frame();
  ASSERT_EQ(first.header.sequence, 0u);
  capture_.blind();
  scene_.repaint_window(red);
  // Each second the frame the technician has goes out again, until the periodic grab finds the
  // window: the frame of the second the regrab period ends in shows it.
  std::optional<Frame> window;
  for (int i = 0; i < 6 && !window; ++i) {
    Frame frame = next_seconds_frame();
    auto picture = test_support::decode_jpeg(frame.jpeg);
    ASSERT_TRUE(picture) << i;
    if (near(decoded_pixel(*picture, 500, 350), red)) window = std::move(frame);
  }
  ASSERT_TRUE(window);
  EXPECT_EQ(window->header.sequence, static_cast<std::uint64_t>(still_screen_regrab / 1s));
}

TEST_F(DamagedScreen, APointerAProgramPlacesIsSentWithTheSecondsFrame) {
  const Frame first = next_frame();
  ASSERT_EQ(first.header.sequence, 0u);
  // No device moved it, so nothing wakes the sender: the look before the second's frame finds it.
  scene_.move_pointer(900, 500);
  const Frame second = next_seconds_frame();
  EXPECT_EQ(second.header.sequence, 1u);
  const auto picture = test_support::decode_jpeg(second.jpeg);
  ASSERT_TRUE(picture);
  EXPECT_TRUE(near(decoded_pixel(*picture, 905, 503), red));
}

TEST_F(DamagedScreen, ARepaintThatChangesNoPixelSendsNothingNew) {
  const Frame first = next_frame();
  ASSERT_EQ(first.header.sequence, 0u);
  const int grabs = capture_.grabs();
  // The same colour again: the display reports the window damaged, the sender grabs and encodes
  // the picture, and finds it equal to the one the technician has.
  for (int i = 0; i < 3; ++i) {
    scene_.repaint_window(background);
    std::this_thread::sleep_for(150ms);
  }
  EXPECT_TRUE(testing::eventually([&] { return capture_.grabs() > grabs; }));
  const Frame second = next_seconds_frame();
  EXPECT_EQ(second.header.sequence, 1u);
  EXPECT_GE(second.queued - first.queued, 1s);
  EXPECT_EQ(second.jpeg, first.jpeg);
}

}  // namespace
}  // namespace kivo::remote
