// A connection that already holds a fuzz input: the bytes wait in a local stream socket's buffer,
// followed by the end of the stream, so that a reader of a connection reads them in the calling
// thread without a writer thread. What the reader writes back stays unread in the other end's
// buffer.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/tcp.h"
#include "platform/unique_fd.h"

namespace kivo::fuzz {

// The buffer asked for: room for the largest input a campaign gives (a USB/IP device list of
// 64 KiB and more) and for what the reader writes back. The system may grant less; the bytes
// that do not fit are cut off, and the reader meets the end of the stream earlier.
inline constexpr int held_stream_buffer = 1 << 20;

struct HeldStream {
  platform::TcpSocket reader;  // the end the code under test reads and writes
  platform::TcpSocket peer;    // the writing end, shut for writing; its buffer takes the replies
};

// The stream socket pair holding bytes; nothing when the system gives no socket.
inline std::optional<HeldStream> hold_stream(std::span<const std::uint8_t> bytes) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return std::nullopt;
  HeldStream stream{platform::TcpSocket(platform::UniqueFd(fds[0])),
                    platform::TcpSocket(platform::UniqueFd(fds[1]))};
  for (const int fd : fds) {
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &held_stream_buffer, sizeof held_stream_buffer);
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &held_stream_buffer, sizeof held_stream_buffer);
  }
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fds[1], bytes.data() + sent, bytes.size() - sent,
                             MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n <= 0) break;  // full: the rest is cut off
    sent += static_cast<std::size_t>(n);
  }
  (void)::shutdown(fds[1], SHUT_WR);
  return stream;
}

}  // namespace kivo::fuzz
