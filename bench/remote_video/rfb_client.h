// A minimal RFB 3.8 client (RFC 6143) that pulls framebuffer updates from a VNC server on
// loopback as fast as the server sends them: no authentication, 32-bit true colour, Tight with
// JPEG at a given quality (then CopyRect and Raw), one incremental request after each update.
// Rectangles are parsed to their end and skipped, never decoded: the client's own work stays
// small beside the server's.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace kivo::bench {

struct RfbPull {
  std::uint64_t updates = 0;
  std::uint64_t rectangles = 0;
  std::uint64_t jpeg_rectangles = 0;
  std::uint64_t bytes = 0;
  double seconds = 0;
  std::string error;
};

// Connects (retrying while the server starts), runs `ready` once the handshake is done, then
// pulls for `duration`.
RfbPull pull_rfb_updates(std::uint16_t port, std::chrono::seconds duration,
                         const std::function<void()>& ready, int tight_jpeg_quality);

}  // namespace kivo::bench
