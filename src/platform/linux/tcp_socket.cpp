/*
 * Wraps IPv4 TCP sockets: TcpSocket connects within a limit and then moves whole buffers,
 * optionally under a deadline, while TcpListener binds, listens and accepts. Failures come back as
 * SocketError carrying errno; the flag is set only when the peer closed the stream during a read.
 * wait_for polls against a steady-clock deadline, transfer_once makes one recv or send, and
 * transfer_all repeats it until the buffer is done. Connecting runs non-blocking and then switches
 * the socket to blocking, so later calls without a deadline block, bounded only by any timeouts
 * that were set.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/tcp.h"

namespace kivo::platform {
namespace {

// Reads errno when called, so it must come straight after the failing call, before anything else
// can change errno.
std::unexpected<SocketError> last_error() { return std::unexpected(SocketError{errno, false}); }

sockaddr_in ipv4_endpoint(Ipv4Number address, std::uint16_t port) {
  sockaddr_in endpoint{};
  endpoint.sin_family = AF_INET;
  endpoint.sin_port = htons(port);
  endpoint.sin_addr.s_addr = htonl(address);
  return endpoint;
}

SocketResult<void> set_flag(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return last_error();
  const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  // F_SETFL is skipped when the flag already has the wanted state.
  if (wanted != flags && ::fcntl(fd, F_SETFL, wanted) < 0) return last_error();
  return {};
}

SocketResult<void> set_timeout(int fd, int option, std::chrono::milliseconds timeout) {
  timeval value{};
  value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  // Milliseconds are split into seconds and microseconds: 2500 ms gives 2 s and 500000 µs.
  value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value) < 0) return last_error();
  return {};
}

// Waits for events on fd until the deadline: true when they came, false when the deadline
// passed first.
SocketResult<bool> wait_for(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Rounding up keeps 0.3 ms from becoming a zero-length poll that returns at once. Each pass
    // recomputes the time left, so an EINTR or an early wake-up never extends the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, events, 0};
    // Each poll waits at most 60 s, which keeps the count inside int; longer waits loop.
    const int n = ::poll(&entry, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60000)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return last_error();
  }
}

std::optional<Ipv4Number> address_of(const sockaddr_storage& storage) {
  // Only an IPv4 address yields a number; any other family gives nothing.
  if (storage.ss_family != AF_INET) return std::nullopt;
  const auto& endpoint = reinterpret_cast<const sockaddr_in&>(storage);
  return ntohl(endpoint.sin_addr.s_addr);
}

// Reads or writes what the socket takes now; EAGAIN comes back as an error.
SocketResult<std::size_t> transfer_once(int fd, std::uint8_t* data, std::size_t size, bool reading) {
  for (;;) {
    const ssize_t n = reading ? ::recv(fd, data, size, 0) : ::send(fd, data, size, MSG_NOSIGNAL);
    if (n > 0) return static_cast<std::size_t>(n);
    // A zero-byte recv is the peer's orderly close and the only case reported with code 0 and the
    // flag set. A zero-byte send is reported as EIO.
    if (n == 0 && reading) return std::unexpected(SocketError{0, true});
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return std::unexpected(SocketError{EIO, false});
    return last_error();
  }
}

SocketResult<void> transfer_all(int fd, std::uint8_t* data, std::size_t size, bool reading,
                                std::optional<std::chrono::steady_clock::time_point> deadline) {
  while (size > 0) {
    if (deadline) {
      // With a deadline, every chunk first waits for readiness, so one deadline covers the whole
      // buffer, not each call; running out of time gives ETIMEDOUT.
      auto ready = wait_for(fd, reading ? POLLIN : POLLOUT, *deadline);
      if (!ready) return std::unexpected(ready.error());
      if (!*ready) return std::unexpected(SocketError{ETIMEDOUT, false});
    }
    auto done = transfer_once(fd, data, size, reading);
    if (!done) {
      // With a deadline a spurious wake-up of a blocking socket is not the end.
      if (deadline && (done.error().code == EAGAIN || done.error().code == EWOULDBLOCK)) continue;
      return std::unexpected(done.error());
    }
    // Partial transfers advance the position: a 10-byte write that sends 6 continues with the last
    // 4.
    data += *done;
    size -= *done;
  }
  return {};
}

}  // namespace

SocketResult<TcpSocket> TcpSocket::start_connect(Ipv4Number local, Ipv4Number peer,
                                                 std::uint16_t port) {
  // Non-blocking, so connect returns at once and wait_connected can bound the wait.
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP));
  if (!fd) return last_error();
  // Port 0 lets the kernel choose the source port, while the source address is fixed to local.
  const sockaddr_in source = ipv4_endpoint(local, 0);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&source), sizeof source) < 0) {
    return last_error();
  }
  const sockaddr_in target = ipv4_endpoint(peer, port);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) < 0 &&
      errno != EINPROGRESS && errno != EINTR) {
    return last_error();
  }
  return TcpSocket(std::move(fd));
}

SocketResult<bool> TcpSocket::wait_connected(std::chrono::milliseconds limit) const {
  auto ready = wait_for(fd_.get(), POLLOUT, std::chrono::steady_clock::now() + limit);
  if (!ready) return std::unexpected(ready.error());
  if (!*ready) return false;
  int failure = 0;
  socklen_t size = sizeof failure;
  // Writability only says the attempt ended; SO_ERROR tells success from failure, such as
  // ECONNREFUSED.
  if (::getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &failure, &size) < 0) return last_error();
  if (failure != 0) return std::unexpected(SocketError{failure, false});
  return true;
}

SocketResult<TcpSocket> TcpSocket::connect(Ipv4Number local, Ipv4Number peer, std::uint16_t port,
                                           std::chrono::milliseconds limit) {
  auto socket = start_connect(local, peer, port);
  if (!socket) return socket;
  auto connected = socket->wait_connected(limit);
  if (!connected) return std::unexpected(connected.error());
  if (!*connected) return std::unexpected(SocketError{ETIMEDOUT, false});
  // The socket becomes blocking only after success, so read_exact and write_all without a deadline
  // wait instead of failing with EAGAIN.
  if (auto blocking = socket->set_blocking(true); !blocking) {
    return std::unexpected(blocking.error());
  }
  return socket;
}

SocketResult<void> TcpSocket::set_blocking(bool blocking) const {
  return set_flag(fd_.get(), blocking);
}

SocketResult<void> TcpSocket::set_no_delay(bool on) const {
  const int value = on ? 1 : 0;
  if (::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) < 0) {
    return last_error();
  }
  return {};
}

SocketResult<void> TcpSocket::set_receive_timeout(std::chrono::milliseconds timeout) const {
  return set_timeout(fd_.get(), SO_RCVTIMEO, timeout);
}

SocketResult<void> TcpSocket::set_send_timeout(std::chrono::milliseconds timeout) const {
  return set_timeout(fd_.get(), SO_SNDTIMEO, timeout);
}

SocketResult<void> TcpSocket::read_exact(std::span<std::byte> buffer) const {
  return transfer_all(fd_.get(), reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size(),
                      true, std::nullopt);
}

SocketResult<void> TcpSocket::read_exact(std::span<std::uint8_t> buffer) const {
  return transfer_all(fd_.get(), buffer.data(), buffer.size(), true, std::nullopt);
}

SocketResult<void> TcpSocket::write_all(std::span<const std::byte> bytes) const {
  return transfer_all(fd_.get(),
                      const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(bytes.data())),
                      bytes.size(), false, std::nullopt);
}

SocketResult<void> TcpSocket::write_all(std::span<const std::uint8_t> bytes) const {
  return transfer_all(fd_.get(), const_cast<std::uint8_t*>(bytes.data()), bytes.size(), false,
                      std::nullopt);
}

SocketResult<void> TcpSocket::read_exact(std::span<std::uint8_t> buffer,
                                         std::chrono::steady_clock::time_point deadline) const {
  return transfer_all(fd_.get(), buffer.data(), buffer.size(), true, deadline);
}

SocketResult<void> TcpSocket::write_all(std::span<const std::uint8_t> bytes,
                                        std::chrono::steady_clock::time_point deadline) const {
  return transfer_all(fd_.get(), const_cast<std::uint8_t*>(bytes.data()), bytes.size(), false,
                      deadline);
}

SocketResult<std::size_t> TcpSocket::read_within(std::span<std::uint8_t> buffer,
                                                 std::chrono::milliseconds wait) const {
  // Zero comes back for an empty buffer, for no data within wait, and for EAGAIN; a peer close
  // comes back as an error with the flag set.
  if (buffer.empty()) return 0;
  auto ready = wait_for(fd_.get(), POLLIN, std::chrono::steady_clock::now() + wait);
  if (!ready) return std::unexpected(ready.error());
  if (!*ready) return 0;
  auto done = transfer_once(fd_.get(), buffer.data(), buffer.size(), true);
  if (!done && (done.error().code == EAGAIN || done.error().code == EWOULDBLOCK)) return 0;
  return done;
}

SocketResult<TcpSocket> TcpSocket::duplicate() const {
  // The copy is a new close-on-exec descriptor for the same open socket, so blocking mode, options
  // and shutdown apply to both.
  const int copy = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return last_error();
  return TcpSocket(UniqueFd(copy));
}

// Unlike closing one descriptor, shutdown ends the connection for every copy made by duplicate;
// its result is ignored.
void TcpSocket::shutdown_both() const noexcept { (void)::shutdown(fd_.get(), SHUT_RDWR); }

std::optional<Ipv4Number> TcpSocket::peer_address() const {
  sockaddr_storage storage{};
  socklen_t size = sizeof storage;
  if (::getpeername(fd_.get(), reinterpret_cast<sockaddr*>(&storage), &size) < 0) return {};
  return address_of(storage);
}

std::optional<Ipv4Number> TcpSocket::local_address() const {
  sockaddr_storage storage{};
  socklen_t size = sizeof storage;
  if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&storage), &size) < 0) return {};
  return address_of(storage);
}

SocketResult<TcpListener> TcpListener::bind(Ipv4Number address, std::uint16_t port, int backlog) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
  if (!fd) return last_error();
  const int reuse = 1;
  // SO_REUSEADDR lets the port be bound again while earlier connections on it are still in
  // TIME_WAIT.
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) < 0) {
    return last_error();
  }
  const sockaddr_in endpoint = ipv4_endpoint(address, port);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&endpoint), sizeof endpoint) < 0) {
    return last_error();
  }
  if (::listen(fd.get(), backlog) < 0) return last_error();
  return TcpListener(std::move(fd));
}

SocketResult<void> TcpListener::set_blocking(bool blocking) const {
  return set_flag(fd_.get(), blocking);
}

SocketResult<std::optional<AcceptedConnection>> TcpListener::accept() const {
  for (;;) {
    sockaddr_storage storage{};
    socklen_t size = sizeof storage;
    const int fd = ::accept4(fd_.get(), reinterpret_cast<sockaddr*>(&storage), &size, SOCK_CLOEXEC);
    if (fd >= 0) {
      return AcceptedConnection{TcpSocket(UniqueFd(fd)), address_of(storage)};
    }
    if (errno == EINTR) continue;
    // The listener starts out blocking; after set_blocking(false), an empty queue gives nullopt
    // rather than an error.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
    return last_error();
  }
}

std::uint16_t TcpListener::port() const {
  sockaddr_in endpoint{};
  socklen_t size = sizeof endpoint;
  // Reads back the bound port, which is how a bind to port 0 learns the port the kernel chose;
  // gives 0 on failure.
  if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&endpoint), &size) < 0) return 0;
  return ntohs(endpoint.sin_port);
}

}  // namespace kivo::platform
