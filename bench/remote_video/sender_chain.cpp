/*
 * Runs the sender's work for each frame back to back on one thread, timing each stage with the
 * thread's CPU clock: capture, digest, JPEG encoding with the quality stepped down until the frame
 * fits its budget, then a 16-byte header and the JPEG written to a loopback viewer. A second
 * thread drains the viewer's 8-byte acknowledgements until the socket is shut down, and its CPU
 * time is added to the sender's at the end. frame_budget gives the byte limit that each encoding
 * must fit.
 */
#include "sender_chain.h"

#include <algorithm>
#include <array>
#include <thread>

#include "child_process.h"
#include "loopback_viewer.h"
#include "remote/capture_screen.h"
#include "remote/jpeg_encoder.h"
#include "remote/picture_digest.h"

namespace kivo::bench {
namespace {

// Only these four sizes get the tighter automatic budget in frame_budget; any other size keeps
// only the two-second cap.
bool offered_size(const ChainProfile& p) {
  return (p.width == 960 && p.height == 540) || (p.width == 1280 && p.height == 720) ||
         (p.width == 1600 && p.height == 900) || (p.width == 1920 && p.height == 1080);
}

// The header is big-endian: bytes 0–3 hold the length, 4–5 the width, 6–7 the height and 8–15 the
// sequence; width and height keep only their low 16 bits.
std::array<std::uint8_t, 16> frame_header(std::uint32_t length, std::uint32_t width,
                                          std::uint32_t height, std::uint64_t sequence) {
  std::array<std::uint8_t, 16> h{};
  for (int i = 0; i < 4; ++i) h[i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
  h[4] = static_cast<std::uint8_t>(width >> 8);
  h[5] = static_cast<std::uint8_t>(width);
  h[6] = static_cast<std::uint8_t>(height >> 8);
  h[7] = static_cast<std::uint8_t>(height);
  for (int i = 0; i < 8; ++i) h[8 + i] = static_cast<std::uint8_t>(sequence >> (56 - 8 * i));
  return h;
}

}  // namespace

std::uint64_t frame_budget(const ChainProfile& profile) {
  // Kilobits a second times 250 gives the bytes of two seconds: 6000 kbps gives 1,500,000 bytes,
  // which is then capped by jpeg_max_bytes.
  const std::uint64_t two_seconds = std::uint64_t{profile.bitrate_kbps} * 250;
  std::uint64_t budget = std::min<std::uint64_t>(two_seconds, remote::jpeg_max_bytes);
  if (profile.automatic && offered_size(profile)) {
    const std::uint64_t fps = std::max<std::uint32_t>(1, profile.fps);
    // For 6000 kbps at 30 fps: 6000 × 10625 / 100 = 637,500, divided by 30 gives 21,250 bytes. The
    // result never falls below 1024, and an fps of 0 is treated as 1.
    const std::uint64_t auto_budget =
        std::max<std::uint64_t>(1024, (std::uint64_t{profile.bitrate_kbps} * 10625 / 100) / fps);
    budget = std::min(budget, auto_budget);
  }
  return budget;
}

ChainResult run_chain(const ChainProfile& profile, std::chrono::seconds duration) {
  ChainResult result;
  LoopbackViewer viewer;
  platform::TcpSocket sender = viewer.take_sender();
  auto acks = sender.duplicate();
  std::chrono::nanoseconds ack_cpu{0};
  // Reads acknowledgements until a read fails, which shutdown_both after the loop brings about;
  // the thread takes its own CPU time then, before the join.
  std::thread ack_reader([&] {
    std::array<std::uint8_t, 8> ack{};
    while (acks && acks->read_exact(std::span<std::uint8_t>(ack))) {
    }
    ack_cpu = thread_cpu();
  });

  const std::uint64_t budget = frame_budget(profile);
  const auto cpu_start = thread_cpu();
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t sequence = 0;
  while (std::chrono::steady_clock::now() - start < duration) {
    auto t0 = thread_cpu();
    auto frame = remote::capture_screen(profile.width, profile.height);
    auto t1 = thread_cpu();
    result.capture_cpu += t1 - t0;
    if (!frame) {
      result.error = frame.error().sentence();
      break;
    }
    // The digest is computed only so that its cost is charged to digest_cpu; its value is thrown
    // away.
    const auto digest = remote::picture_digest(frame->pixels);
    static_cast<void>(digest);
    auto t2 = thread_cpu();
    result.digest_cpu += t2 - t1;
    int quality = profile.quality;
    Result<std::vector<std::uint8_t>> jpeg = error_from_static("");
    // Quality steps down by 10, with a floor of 30, until the encoding fits: from 75 it tries 75,
    // 65, 55, 45, 35 and 30, and it stops after 30 even when that attempt fails too.
    for (;;) {
      ++result.encode_attempts;
      jpeg = remote::encode_jpeg(frame->pixels, quality, budget);
      if (jpeg || quality < 31) {
        break;
      }
      quality = std::max(quality - 10, 30);
    }
    auto t3 = thread_cpu();
    result.encode_cpu += t3 - t2;
    // A frame that never fit is still counted in frames but is not sent, and no send time is
    // measured for it.
    ++result.frames;
    if (!jpeg) {
      continue;
    }
    // sequence advances only for frames that are written, so written frames carry numbers without
    // gaps.
    const auto header = frame_header(static_cast<std::uint32_t>(jpeg->size()),
                                     frame->layout.frame_width, frame->layout.frame_height,
                                     sequence++);
    if (!sender.write_all(std::span<const std::uint8_t>(header)) ||
        !sender.write_all(std::span<const std::uint8_t>(*jpeg))) {
      result.error = "write failed";
      break;
    }
    result.send_cpu += thread_cpu() - t3;
    ++result.sent;
    result.jpeg_bytes += jpeg->size();
    result.quality_sum += static_cast<std::uint64_t>(quality);
  }
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The sender's CPU time is read before the socket is shut, so the waits for the other two
  // threads are not counted.
  const auto sender_cpu = thread_cpu() - cpu_start;
  sender.shutdown_both();
  ack_reader.join();
  viewer.join();
  result.cpu = sender_cpu + ack_cpu;
  return result;
}

}  // namespace kivo::bench
