// The customer's chain for one frame, run back to back without pacing: capture (with conversion
// or scaling), digest of the pixels, JPEG within the frame's budget (stepping the quality down
// as the sender does), the 16-byte header and the write to a loopback viewer that acknowledges;
// the acknowledgements are read on a second thread as the sender's reader does.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kivo::bench {

struct ChainProfile {
  std::string name;
  bool automatic = false;
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
  std::uint32_t fps = 30;
  std::uint32_t bitrate_kbps = 6000;
  int quality = 75;
};

struct ChainResult {
  std::uint64_t frames = 0;          // captured and taken through the chain
  std::uint64_t sent = 0;            // of them, encoded within the budget and written
  std::uint64_t encode_attempts = 0;
  double seconds = 0;
  std::chrono::nanoseconds cpu{0};  // sender and acknowledgement reader, over every frame
  std::chrono::nanoseconds capture_cpu{0};
  std::chrono::nanoseconds digest_cpu{0};
  std::chrono::nanoseconds encode_cpu{0};
  std::chrono::nanoseconds send_cpu{0};
  std::uint64_t jpeg_bytes = 0;   // of the frames sent
  std::uint64_t quality_sum = 0;  // the quality each frame sent was encoded at
  std::string error;  // a capture failure ends the run
};

// The byte budget of one frame of the profile, as the sender computes it.
std::uint64_t frame_budget(const ChainProfile& profile);

ChainResult run_chain(const ChainProfile& profile, std::chrono::seconds duration);

}  // namespace kivo::bench
