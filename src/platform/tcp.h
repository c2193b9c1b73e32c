// TCP over IPv4 as the program needs it for its peer-to-peer channels inside the tunnel: a
// connection from a chosen source address with a bounded wait, listeners bound to one address,
// exact reads and complete writes that end at the socket's time-outs or at a deadline, and the
// shutdown that wakes another thread blocked on the same connection.
//
// Failures keep the system's error number, so callers can classify them (refused, reset,
// unreachable, time-out) and journal it; the peer ending its stream before the expected bytes is
// a failure of its own. Writes never raise SIGPIPE.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "platform/unique_fd.h"

namespace kivo::platform {

// A failed socket operation: the system's error number, or the end of the peer's stream before
// the bytes asked for (code 0).
struct SocketError {
  int code = 0;
  bool end_of_stream = false;

  bool operator==(const SocketError&) const = default;
};

template <class T>
using SocketResult = std::expected<T, SocketError>;

// An IPv4 address as a number, first octet in the highest byte (10.78.0.1 = 0x0A4E0001).
using Ipv4Number = std::uint32_t;

class TcpSocket {
 public:
  TcpSocket() noexcept = default;
  explicit TcpSocket(UniqueFd fd) noexcept : fd_(std::move(fd)) {}

  // A new socket bound to local (any port) whose connection to peer:port has been started
  // without waiting; finish it with wait_connected.
  static SocketResult<TcpSocket> start_connect(Ipv4Number local, Ipv4Number peer,
                                               std::uint16_t port);
  // Waits at most limit for the started connection: true once connected, false while it is
  // still under way; the attempt's failure (ECONNREFUSED, ETIMEDOUT ...) ends it. The socket
  // stays non-blocking until set_blocking(true).
  SocketResult<bool> wait_connected(std::chrono::milliseconds limit) const;
  // start_connect, then waits until connected or until limit has passed (ETIMEDOUT); the
  // connected socket is blocking.
  static SocketResult<TcpSocket> connect(Ipv4Number local, Ipv4Number peer, std::uint16_t port,
                                         std::chrono::milliseconds limit);

  SocketResult<void> set_blocking(bool blocking) const;
  SocketResult<void> set_no_delay(bool on) const;
  // Reads and writes of a blocking socket fail with EAGAIN once they waited this long without
  // progress.
  SocketResult<void> set_receive_timeout(std::chrono::milliseconds timeout) const;
  SocketResult<void> set_send_timeout(std::chrono::milliseconds timeout) const;

  // Fills buffer completely; the peer's end first is end_of_stream.
  SocketResult<void> read_exact(std::span<std::byte> buffer) const;
  SocketResult<void> read_exact(std::span<std::uint8_t> buffer) const;
  // Writes every byte.
  SocketResult<void> write_all(std::span<const std::byte> bytes) const;
  SocketResult<void> write_all(std::span<const std::uint8_t> bytes) const;
  // The same, ending with ETIMEDOUT once the monotonic deadline has passed, whatever the
  // socket's own time-outs.
  SocketResult<void> read_exact(std::span<std::uint8_t> buffer,
                                std::chrono::steady_clock::time_point deadline) const;
  SocketResult<void> write_all(std::span<const std::uint8_t> bytes,
                               std::chrono::steady_clock::time_point deadline) const;

  // Waits at most wait for bytes and reads what has come, up to buffer.size(): 0 when none came
  // in time; the peer's end first is end_of_stream. For a caller that keeps its own deadline and
  // looks at other things between waits.
  SocketResult<std::size_t> read_within(std::span<std::uint8_t> buffer,
                                        std::chrono::milliseconds wait) const;

  // A second handle of the same connection.
  SocketResult<TcpSocket> duplicate() const;
  // Ends the connection in both directions for every handle of it, waking their blocked reads
  // and writes. Failures are ignored.
  void shutdown_both() const noexcept;
  void close() noexcept { fd_.reset(); }

  // The two ends' IPv4 addresses; nothing when unknown or not IPv4.
  std::optional<Ipv4Number> peer_address() const;
  std::optional<Ipv4Number> local_address() const;

  explicit operator bool() const noexcept { return static_cast<bool>(fd_); }
  int native_handle() const noexcept { return fd_.get(); }

 private:
  UniqueFd fd_;
};

struct AcceptedConnection {
  TcpSocket socket;
  std::optional<Ipv4Number> peer;  // nothing when the peer is not IPv4
};

class TcpListener {
 public:
  TcpListener() noexcept = default;

  // Listens on address:port only, with SO_REUSEADDR (a port whose last connections wait in
  // TIME_WAIT can be bound again at once). Port 0 picks a free port.
  static SocketResult<TcpListener> bind(Ipv4Number address, std::uint16_t port, int backlog);

  SocketResult<void> set_blocking(bool blocking) const;
  // One pending connection; on a non-blocking listener nothing when none waits.
  SocketResult<std::optional<AcceptedConnection>> accept() const;
  std::uint16_t port() const;

  explicit operator bool() const noexcept { return static_cast<bool>(fd_); }
  void close() noexcept { fd_.reset(); }

 private:
  explicit TcpListener(UniqueFd fd) noexcept : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace kivo::platform
