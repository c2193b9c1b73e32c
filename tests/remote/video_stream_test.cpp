// The video stream over real sockets with the fake screen: the sender's frames and
// acknowledgements on loopback, its encode failures, and the technician's receiver inside the
// test namespace.
#include "remote/video_sender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <random>
#include <thread>

#include "remote/capture_gate.h"
#include "remote/channel_handshake.h"
#include "remote/channel_socket.h"
#include "remote/frame_encoding.h"
#include "remote/jpeg_encoder.h"
#include "remote/remote_session.h"
#include "remote/video_frame.h"
#include "remote_fixture.h"
#include "support/fake_screen_capture.h"
#include "support/journal_records.h"
#include "support/temp_platform.h"

namespace kivo::remote {
namespace {

using namespace std::chrono_literals;
using platform::TcpSocket;

constexpr StreamMode a = StreamMode::automatic;
constexpr StreamMode m = StreamMode::manual;

struct SocketPair {
  TcpSocket sender;
  TcpSocket receiver;
};

SocketPair loopback_pair() {
  auto listener = platform::TcpListener::bind(0x7F000001, 0, 1);
  auto receiver = TcpSocket::connect(0x7F000001, 0x7F000001, listener->port(), 5000ms);
  auto accepted = listener->accept();
  SocketPair pair{std::move((*accepted)->socket), std::move(*receiver)};
  (void)pair.receiver.set_receive_timeout(testing::patient_read);
  return pair;
}

struct ReceivedFrame {
  VideoFrameHeader header;
  std::vector<std::uint8_t> jpeg;
};

std::optional<ReceivedFrame> read_frame(const TcpSocket& socket) {
  FrameHeaderBytes bytes{};
  if (!socket.read_exact(bytes)) return std::nullopt;
  ReceivedFrame frame{decode_frame_header(bytes), {}};
  frame.jpeg.resize(frame.header.length);
  if (!socket.read_exact(frame.jpeg)) return std::nullopt;
  return frame;
}

using testing::eventually;

// The sender on its own thread over a loopback pair. Going out of scope without its result ends
// the session first, so that a failed assertion ends the test instead of waiting for a sender
// nobody stops.
class RunningSender {
 public:
  RunningSender(std::shared_ptr<RemoteSession> session, TcpSocket socket)
      : session_(std::move(session)) {
    auto shared = std::make_shared<TcpSocket>(std::move(socket));
    result_ = std::async(std::launch::async, [s = session_, shared] {
      return run_video_sender(s, Result<TcpSocket>(std::move(*shared)));
    });
  }
  RunningSender(const RunningSender&) = delete;
  RunningSender& operator=(const RunningSender&) = delete;
  ~RunningSender() {
    if (!result_.valid()) return;
    finish_remote_session(*session_, "stopped", std::nullopt);
    result_.wait();
  }

  Result<void> get() { return result_.get(); }

 private:
  std::shared_ptr<RemoteSession> session_;
  std::future<Result<void>> result_;
};

void paint_noise(test_support::FakeScreenCapture& capture, std::uint32_t x0, std::uint32_t y0,
                 std::uint32_t width, std::uint32_t height, unsigned seed) {
  std::mt19937 random(seed);
  for (std::uint32_t y = y0; y < y0 + height; ++y) {
    for (std::uint32_t x = x0; x < x0 + width; ++x) capture.fill(x, y, 1, 1, random() & 0xFFFFFF);
  }
}

class VideoSender : public ::testing::Test {
 protected:
  explicit VideoSender(test_support::TestClock clock = test_support::TestClock::system)
      : platform(clock) {}

  void SetUp() override {
    fakes.capture.set_desktop(1920, 1080, 0x336699);
    fakes.capture.fill(100, 100, 600, 300, 0xFFCC00);
  }

  std::shared_ptr<RemoteSession> session(StreamSettings requested, StreamSettings effective) {
    auto s = std::make_shared<RemoteSession>(
        testing::start_params("client"),
        std::make_shared<const RemoteServices>(default_remote_services()));
    s->quality_state.requested = requested;
    s->quality_state.effective = effective;
    return s;
  }

  RunningSender start(const std::shared_ptr<RemoteSession>& s, SocketPair& pair) {
    return RunningSender(s, std::move(pair.sender));
  }

  test_support::TempPlatform platform;
  test_support::FakeCapturePlatform fakes;
};

TEST_F(VideoSender, AStillScreenSendsOneAcknowledgedFrameASecond) {
  // Manual settings: a slow (sanitized) build must not make auto mode change the picture.
  auto s = session({m, 1920, 1080, 15, 4000, 65}, {m, 1920, 1080, 15, 4000, 65});
  auto pair = loopback_pair();
  auto sender = start(s, pair);
  std::vector<ReceivedFrame> frames;
  // When the sender queued each frame, by its own clock: arrival times would also measure how
  // promptly this thread was scheduled to read them.
  std::vector<base::MonoTime> queued;
  // The display cannot tell what changed, so the sender grabs and compares at every frame interval
  // of its clock, the machine's: a machine that keeps this thread waiting a second lets the next
  // frame follow, and none of the counts below assume otherwise.
  for (std::uint64_t i = 0; i < 3; ++i) {
    auto frame = read_frame(pair.receiver);
    ASSERT_TRUE(frame) << i;
    {
      // Not acknowledged yet, so still pending.
      std::lock_guard lock(s->pending_mutex);
      const auto pending = std::ranges::find(s->pending_frames, i, &PendingFrame::sequence);
      ASSERT_NE(pending, s->pending_frames.end()) << i;
      queued.push_back(pending->sent_at);
    }
    EXPECT_EQ(frame->header.sequence, i);
    EXPECT_EQ(frame->header.width, 1920);
    EXPECT_EQ(frame->header.height, 1080);
    EXPECT_EQ(frame->header.length, frame->jpeg.size());
    EXPECT_TRUE(check_jpeg_frame(1920, 1080, frame->jpeg));
    ASSERT_TRUE(pair.receiver.write_all(encode_frame_ack(i)));
    frames.push_back(std::move(*frame));
  }
  // Unchanged pictures wait a whole second after the previous frame went out.
  EXPECT_GE(queued[1] - queued[0], 1s);
  EXPECT_GE(queued[2] - queued[1], 1s);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(s->pending_mutex);
    return s->pending_frames.empty() || s->pending_frames.front().sequence >= frames.size();
  }));
  EXPECT_GT(s->rtt_ms.load() + s->first_ack_ms.load(), 0u);
  EXPECT_EQ(remote_snapshot(*s).state, "waiting");  // video ready, no control channel
  finish_remote_session(*s, "stopped", std::nullopt);
  EXPECT_TRUE(sender.get());
  // Every frame the sender wrote is counted, those after the third included.
  std::uint64_t written = frames.size();
  while (read_frame(pair.receiver)) ++written;
  EXPECT_EQ(s->frames.load(), written);
  ASSERT_TRUE(s->capture_layout.has_value());
  EXPECT_EQ(s->capture_layout->frame_width, 1920u);
  const auto records = test_support::journal_records(platform);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front()["stage"], "remote.first_frame");
  EXPECT_EQ(records.front()["count"], frames[0].header.length);
}

// A display that reports no change, with the sender's seconds on the manual clock: they pass
// when the test lets them, however busy the machine.
class StillScreen : public VideoSender {
 protected:
  StillScreen() : VideoSender(test_support::TestClock::manual) {}

  // A second on the sender's clock, once the sender sleeps on the display.
  void let_a_second_pass() {
    ASSERT_TRUE(testing::let_time_pass(platform.manual_clock(),
                                       [this] { return fakes.capture.waits(); }, 1s));
  }
};

// The frame a second is the last one again, with no grab before the regrab period, but a locked
// desktop still ends the session as a capture would.
TEST_F(StillScreen, AnUnchangedScreenStillMeetsTheDesktopGate) {
  fakes.capture.report_changes();
  auto s = session({m, 1920, 1080, 15, 4000, 65}, {m, 1920, 1080, 15, 4000, 65});
  auto pair = loopback_pair();
  auto sender = start(s, pair);
  auto first = read_frame(pair.receiver);
  ASSERT_TRUE(first);
  ASSERT_TRUE(pair.receiver.write_all(encode_frame_ack(0)));
  let_a_second_pass();
  auto second = read_frame(pair.receiver);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->jpeg, first->jpeg);
  EXPECT_EQ(fakes.capture.grabs(), 1);
  ASSERT_TRUE(pair.receiver.write_all(encode_frame_ack(1)));
  fakes.probe.set({.session_active = false});
  let_a_second_pass();
  ASSERT_TRUE(eventually([&] { return !s->is_active(); }));
  const auto ended = sender.get();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().sentence(), interactive_desktop_unavailable);
  EXPECT_EQ(fakes.capture.grabs(), 1);
  EXPECT_EQ(remote_snapshot(*s).state, "error");
}

TEST_F(VideoSender, AutoFramesStayWithinTheFrameBudget) {
  fakes.capture.set_screen(platform::VirtualScreen{0, 0, 1280, 720});
  fakes.capture.set_desktop(1280, 720, 0x336699);
  auto s = session({a, 1920, 1080, 30, 6000, 75}, {a, 1280, 720, 30, 6000, 65});
  int painted = 0;
  fakes.capture.after_grab([&] {
    ++painted;
    fakes.capture.fill(static_cast<std::uint32_t>(painted * 37 % 900), 400, 300, 200,
                       static_cast<std::uint32_t>(painted * 0x10305));
  });
  paint_noise(fakes.capture, 700, 100, 120, 80, 7);
  auto pair = loopback_pair();
  auto sender = start(s, pair);
  for (std::uint64_t i = 0; i < 12; ++i) {
    auto frame = read_frame(pair.receiver);
    ASSERT_TRUE(frame) << i;
    // A slow (sanitized) build may step down to 640×360, where the auto frame budget ends;
    // the first frame always goes at 1280×720.
    if (i == 0) {
      EXPECT_EQ(frame->header.width, 1280);
    }
    if (frame->header.width >= 960) {
      EXPECT_LE(frame->jpeg.size(), 21250u) << i;
    }
    ASSERT_TRUE(pair.receiver.write_all(encode_frame_ack(frame->header.sequence)));
  }
  finish_remote_session(*s, "stopped", std::nullopt);
  EXPECT_TRUE(sender.get());
}

TEST_F(VideoSender, AcknowledgementsOutOfOrderOrUnaskedEndTheSession) {
  for (const bool duplicate : {false, true}) {
    auto s = session({a, 1920, 1080, 30, 6000, 75}, {a, 1280, 720, 15, 4000, 65});
    auto pair = loopback_pair();
    auto sender = start(s, pair);
    ASSERT_TRUE(read_frame(pair.receiver));
    if (duplicate) {
      ASSERT_TRUE(pair.receiver.write_all(encode_frame_ack(0)));
      ASSERT_TRUE(pair.receiver.write_all(encode_frame_ack(0)));  // nothing pending any more
    } else {
      ASSERT_TRUE(pair.receiver.write_all(encode_frame_ack(5)));
    }
    ASSERT_TRUE(eventually([&] { return !s->is_active(); }));
    (void)sender.get();
    const auto snapshot = remote_snapshot(*s);
    EXPECT_EQ(snapshot.state, "error");
    EXPECT_EQ(snapshot.message, "Confirmação remota fora de sequência.");
  }
}

TEST_F(VideoSender, ManualEndsOnAnEncodeFailureWhereAutoDegrades) {
  fakes.capture.set_screen(platform::VirtualScreen{0, 0, 960, 540});
  fakes.capture.set_desktop(960, 540);
  paint_noise(fakes.capture, 0, 0, 960, 540, 11);
  {
    auto s = session({m, 960, 540, 5, 500, 85}, {m, 960, 540, 5, 500, 85});
    auto pair = loopback_pair();
    const auto ended = start(s, pair).get();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().sentence(), jpeg_over_budget);
    EXPECT_EQ(remote_snapshot(*s).state, "error");
    EXPECT_EQ(remote_snapshot(*s).message, std::string(jpeg_over_budget));
    bool encode_record = false;
    for (const auto& r : test_support::journal_records(platform)) {
      encode_record |= r["stage"] == "remote.encode" && r["reasonCode"] == "remote_encode_failed";
    }
    EXPECT_TRUE(encode_record);
  }
  {
    // Auto mode steps down instead and goes on at 640×360, whose budget is no longer the auto
    // frame budget.
    auto s = session({a, 960, 540, 5, 500, 85}, {a, 960, 540, 5, 500, 85});
    auto pair = loopback_pair();
    auto sender = start(s, pair);
    auto frame = read_frame(pair.receiver);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->header.width, 640);
    EXPECT_EQ(frame->header.height, 360);
    EXPECT_TRUE(s->is_active());
    finish_remote_session(*s, "stopped", std::nullopt);
    EXPECT_TRUE(sender.get());
    EXPECT_EQ(remote_snapshot(*s).state, "stopped");
  }
}

TEST(FrameEncoding, QualityStepsDownIntoTheBudget) {
  std::mt19937 random(3);
  std::vector<std::uint8_t> rgb(320 * 240 * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i) {
    rgb[i] = static_cast<std::uint8_t>((i / 3 % 320) + (random() & 0x3F));
  }
  const auto at45 = encode_jpeg(rgb, 320, 240, 45, jpeg_max_bytes);
  const auto at55 = encode_jpeg(rgb, 320, 240, 55, jpeg_max_bytes);
  const CaptureLayout layout{0, 0, 320, 240, 320, 240};
  const CapturedFrame frame = CapturedFrame::of_rgb(rgb, layout);
  ASSERT_TRUE(at45 && at55);
  ASSERT_LT(at45->size(), at55->size());
  const auto fitted = encode_within_budget(frame, 75, at45->size());
  ASSERT_TRUE(fitted);
  EXPECT_EQ(fitted->quality, 45);
  EXPECT_EQ(fitted->jpeg, *at45);
  const auto none = encode_within_budget(frame, 75, 100);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().sentence(), jpeg_over_budget);
  rgb.pop_back();
  EXPECT_EQ(encode_within_budget(CapturedFrame::of_rgb(rgb, layout), 75, 1u << 20)
                .error()
                .sentence(),
            "Geometria de captura inválida.");
}

// The technician's receiver against a customer end of the test's own, inside the namespace.
class VideoReceiver : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::TcpListener::bind(0x0A4E0501, 0, 1)) GTEST_SKIP() << "needs the test namespace";
  }

  test_support::TempPlatform platform;
  std::shared_ptr<const RemoteServices> services =
      std::make_shared<const RemoteServices>(default_remote_services());
};

TEST_F(VideoReceiver, KeepsAcknowledgesAndRefusesFrames) {
  auto customer = std::make_shared<RemoteSession>(testing::start_params("client"), services);
  auto technician = std::make_shared<RemoteSession>(
      testing::start_params("technician", testing::session_a, true), services);
  auto listener = bind_channel_listener(*customer, video_port);
  ASSERT_TRUE(listener);
  auto receiver = std::async(std::launch::async, [&] { return run_video_receiver(technician); });
  auto channel = accept_channel(*customer, *listener, ChannelKind::video);
  ASSERT_TRUE(channel);

  const CapturedFrame frame = CapturedFrame::of_rgb(std::vector<std::uint8_t>(64 * 48 * 3, 0x80),
                                                    {0, 0, 64, 48, 64, 48});
  const auto jpeg = encode_within_budget(frame, 75, 1u << 20);
  ASSERT_TRUE(jpeg);
  ASSERT_TRUE(channel->write_all(encode_frame_header({static_cast<std::uint32_t>(jpeg->jpeg.size()), 64, 48, 0})));
  ASSERT_TRUE(channel->write_all(jpeg->jpeg));
  FrameAckBytes ack{};
  ASSERT_TRUE(channel->read_exact(ack));
  EXPECT_EQ(decode_frame_ack(ack), 0u);
  EXPECT_EQ(technician->frames.load(), 1u);
  EXPECT_EQ(technician->latest_frame, jpeg->jpeg);
  EXPECT_EQ(remote_snapshot(*technician).state, "waiting");
  EXPECT_EQ(remote_snapshot(*technician).width, 64u);

  // Sequence 2 where 1 is expected.
  ASSERT_TRUE(channel->write_all(encode_frame_header({static_cast<std::uint32_t>(jpeg->jpeg.size()), 64, 48, 2})));
  const auto ended = receiver.get();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().sentence(), "O Cliente enviou um quadro fora dos limites ou da sequência.");
  EXPECT_EQ(remote_snapshot(*technician).state, "error");
  EXPECT_TRUE(technician->latest_frame.empty());
  bool protocol_record = false;
  for (const auto& r : test_support::journal_records(platform)) {
    protocol_record |= r["stage"] == "remote.video_receive" && r["reasonCode"] == "remote_protocol";
  }
  EXPECT_TRUE(protocol_record);
  finish_remote_session(*customer, "stopped", std::nullopt);
}

}  // namespace
}  // namespace kivo::remote
