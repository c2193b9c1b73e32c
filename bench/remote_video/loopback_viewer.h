// The technician's end of a loopback video channel, as far as the benchmark needs it: reads
// every 16-byte header and its JPEG and sends the 8-byte acknowledgement back, on a thread of its
// own, until the sender closes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/tcp.h"

namespace kivo::bench {

class LoopbackViewer {
 public:
  // Connects a pair of sockets on 127.0.0.1 and starts reading on one end.
  LoopbackViewer();
  ~LoopbackViewer();
  LoopbackViewer(const LoopbackViewer&) = delete;
  LoopbackViewer& operator=(const LoopbackViewer&) = delete;

  // The customer's end: frames go out through it and acknowledgements come back.
  platform::TcpSocket take_sender();
  // Waits until the sender closed its end.
  void join();

  std::uint64_t frames() const { return frames_; }
  // CPU time the reading thread used, once joined.
  std::chrono::nanoseconds cpu() const { return cpu_; }

 private:
  void read_frames();

  platform::TcpSocket viewer_;
  platform::TcpSocket sender_;
  std::atomic<std::uint64_t> frames_{0};
  std::chrono::nanoseconds cpu_{0};
  std::thread thread_;
};

}  // namespace kivo::bench
