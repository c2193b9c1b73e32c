/*
 * Stands in for the technician's receiving end over a real TCP pair on loopback, sending
 * acknowledgements back on a background thread until the sender closes.
 */
#include "loopback_viewer.h"

#include <stdexcept>
#include <vector>

#include "child_process.h"

namespace kivo::bench {
namespace {
constexpr platform::Ipv4Number loopback = 0x7F000001;
}

LoopbackViewer::LoopbackViewer() {
  // Port 0 lets the system pick a free port, and the listener accepts one connection.
  auto listener = platform::TcpListener::bind(loopback, 0, 1);
  if (!listener) {
    throw std::runtime_error("cannot listen on loopback");
  }
  auto viewer = platform::TcpSocket::connect(loopback, loopback, listener->port(),
                                             std::chrono::seconds(5));
  auto accepted = listener->accept();
  if (!viewer || !accepted || !*accepted) {
    throw std::runtime_error("cannot connect on loopback");
  }
  viewer_ = std::move(*viewer);
  sender_ = std::move((*accepted)->socket);
  // No-delay on both ends keeps the small acknowledgements from being held back.
  sender_.set_no_delay(true);
  viewer_.set_no_delay(true);
  thread_ = std::thread([this] { read_frames(); });
}

LoopbackViewer::~LoopbackViewer() {
  // Shutting both sockets down makes a blocked read fail, so the thread ends and can be joined.
  sender_.shutdown_both();
  viewer_.shutdown_both();
  join();
}

platform::TcpSocket LoopbackViewer::take_sender() { return std::move(sender_); }

void LoopbackViewer::join() {
  if (thread_.joinable()) {
    thread_.join();
  }
}

void LoopbackViewer::read_frames() {
  std::vector<std::uint8_t> jpeg;
  std::uint8_t header[16];
  while (viewer_.read_exact(std::span<std::uint8_t>(header))) {
    // The first four header bytes are a big-endian length, e.g. 00 00 30 39 is 12345; bytes 8 to
    // 15 go back as the acknowledgement.
    const std::uint32_t length = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                                 (std::uint32_t{header[2]} << 8) | header[3];
    jpeg.resize(length);
    if (!viewer_.read_exact(std::span<std::uint8_t>(jpeg)) ||
        !viewer_.write_all(std::span<const std::uint8_t>(header + 8, 8))) {
      break;
    }
    ++frames_;
  }
  cpu_ = thread_cpu();
}

}  // namespace kivo::bench
