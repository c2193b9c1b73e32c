/*
 * Measures the time from a pointer move to a frame that shows it, over a real session on loopback.
 * Each move is sent through the technician's control channel, and the frame counter is polled
 * until a received frame's pixel under the cursor's middle is red. Moves that fail to send or stay
 * unseen for 2 s count as missed, and the samples are reported as their 50th and 95th percentiles.
 */
#include "input_latency.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "jpeg_decode.h"
#include "remote/control_requests.h"
#include "x11_scene.h"
#include "session_ends.h"

namespace kivo::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Frames are looked at in half size: quick enough for every frame received.
constexpr unsigned peek_scale = 2;

std::uint32_t colour_at(const test_support::DecodedJpeg& picture, double x, double y) {
  // x and y are in full-frame pixels; dividing by peek_scale finds the half-size pixel, clamped to
  // the last one, so x 1919 with width 960 gives 959.
  const auto px = std::min(static_cast<std::uint32_t>(x) / peek_scale, picture.width - 1);
  const auto py = std::min(static_cast<std::uint32_t>(y) / peek_scale, picture.height - 1);
  const std::uint8_t* p = &picture.rgb[(std::size_t{py} * picture.width + px) * 3];
  return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

bool red(std::uint32_t colour) {
  return ((colour >> 16) & 0xff) > 180 && ((colour >> 8) & 0xff) < 90 && (colour & 0xff) < 90;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Nearest rank by rounding: with 100 samples, p 0.95 gives 0.95 × 99 + 0.5 = 94.55, index 94; an
  // empty list gives 0.
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

}  // namespace

void measure_input_latency(const char* name, const remote::StreamSettings& settings, int inputs) {
  try {
    SessionEnd client("client", settings);
    SessionEnd technician("technician", settings);
    if (!client.wait_streaming(std::chrono::seconds(30)) ||
        !technician.wait_streaming(std::chrono::seconds(30))) {
      std::printf("input to frame, %s: the session did not start\n", name);
      return;
    }
    test_support::X11Scene scene;
    scene.set_cursor(true);
    auto session = technician.session();
    // Let auto mode settle before measuring.
    std::this_thread::sleep_for(std::chrono::seconds(settings.mode == remote::StreamMode::manual ? 1 : 5));
    std::vector<double> samples;
    int missed = 0;
    std::mt19937 random(7);
    for (int i = 0; i < inputs; ++i) {
      // 37 and 61 share no factor with 100, so 100 inputs visit 100 distinct fractions from 0.1 to
      // 0.892; input 1 goes to (0.396, 0.588).
      const double fx = 0.1 + 0.8 * static_cast<double>((i * 37) % 100) / 100.0;
      const double fy = 0.1 + 0.8 * static_cast<double>((i * 61) % 100) / 100.0;
      // Read before sending, so only frames counted after the move can match.
      std::uint64_t seen = session->frames.load();
      const auto sent = Clock::now();
      if (!remote::send_remote_input(technician.state(), remote::InputMove{fx, fy})) {
        ++missed;
        continue;
      }
      bool shown = false;
      while (!shown && Clock::now() - sent < std::chrono::seconds(2)) {
        const std::uint64_t frames = session->frames.load();
        if (frames == seen) {
          std::this_thread::sleep_for(std::chrono::microseconds(500));
          continue;
        }
        // Taken before the copy and the decode, so decoding time stays out of the sample; only the
        // newest frame is looked at, however many arrived since the last poll.
        const auto arrived = Clock::now();
        seen = frames;
        std::vector<std::uint8_t> jpeg;
        {
          std::lock_guard lock(session->latest_frame_mutex);
          jpeg = session->latest_frame;
        }
        const auto picture = test_support::decode_jpeg(jpeg, peek_scale);
        if (!picture) continue;
        // Scaled back to full size so the desktop fractions fx and fy map onto it; the 5 and 3
        // desktop pixels shrink with the frame, to 3.3 and 2 on a 1280×720 frame.
        const double w = picture->width * double{peek_scale};
        const double h = picture->height * double{peek_scale};
        // The middle of the cursor: 5 desktop pixels right of its hotspot and 3 below.
        if (red(colour_at(*picture, fx * w + 5.0 * w / 1920.0, fy * h + 3.0 * h / 1080.0))) {
          shown = true;
          samples.push_back(std::chrono::duration<double, std::milli>(arrived - sent).count());
        }
      }
      if (!shown) ++missed;
      // The fixed seed keeps these 60 to 149 ms pauses the same from run to run.
      std::this_thread::sleep_for(std::chrono::milliseconds(60 + random() % 90));
    }
    std::printf("input to frame, %s: p50 %.1f ms, p95 %.1f ms over %zu inputs (%d not shown "
                "within 2 s); %llux%llu frames\n",
                name, percentile(samples, 0.5), percentile(samples, 0.95), samples.size(), missed,
                static_cast<unsigned long long>(session->width.load()),
                static_cast<unsigned long long>(session->height.load()));
  } catch (const std::exception& e) {
    std::printf("input to frame, %s: %s\n", name, e.what());
  }
}

}  // namespace kivo::bench
