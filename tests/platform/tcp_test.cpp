// The TCP facility over real loopback sockets (every 127.x address is local on Linux, so a
// source address and a listener address can differ without a namespace).
#include "platform/tcp.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "platform/signals.h"

namespace kivo::platform {
namespace {

using namespace std::chrono_literals;

// Builds 127.0.0.last as a host-order number; for example, loopback(7) is 0x7F000007.
constexpr Ipv4Number loopback(std::uint8_t last) { return 0x7F000000u | last; }

// seen_peer is the client address that the listener reported on accept.
struct Pair {
  TcpSocket client;
  TcpSocket server;
  std::optional<Ipv4Number> seen_peer;
};

Pair connected_pair(Ipv4Number source = loopback(3)) {
  // Port 0 lets the system pick a free port, and 8 is the backlog.
  auto listener = TcpListener::bind(loopback(2), 0, 8);
  EXPECT_TRUE(listener.has_value());
  auto client = TcpSocket::connect(source, loopback(2), listener->port(), 5000ms);
  EXPECT_TRUE(client.has_value());
  auto accepted = listener->accept();
  // accept() returns a result that holds an optional connection, so both layers are checked; the
  // dereferences below still run after a failed EXPECT.
  EXPECT_TRUE(accepted.has_value() && accepted->has_value());
  return Pair{std::move(*client), std::move((*accepted)->socket), (*accepted)->peer};
}

TEST(Tcp, ConnectsFromTheChosenSourceAndMovesExactBytes) {
  Pair pair = connected_pair(loopback(7));
  EXPECT_EQ(pair.seen_peer, loopback(7));
  EXPECT_EQ(pair.client.local_address(), loopback(7));
  EXPECT_EQ(pair.client.peer_address(), loopback(2));

  std::vector<std::uint8_t> sent(300000);
  // i * 7 truncated to a byte gives a varying pattern, so misplaced or dropped bytes show up in
  // the comparison.
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 7);
  // The writer runs on its own thread so that a write blocked on a full buffer cannot stall the
  // reader.
  std::thread writer([&] { EXPECT_TRUE(pair.client.write_all(sent).has_value()); });
  std::vector<std::uint8_t> received(sent.size());
  ASSERT_TRUE(pair.server.read_exact(received).has_value());
  writer.join();
  EXPECT_EQ(received, sent);
}

TEST(Tcp, EndOfStreamBeforeTheBytesIsItsOwnFailure) {
  Pair pair = connected_pair();
  const std::uint8_t two[2] = {1, 2};
  ASSERT_TRUE(pair.client.write_all(two).has_value());
  pair.client.close();
  std::uint8_t buffer[3];
  const auto read = pair.server.read_exact(buffer);
  ASSERT_FALSE(read.has_value());
  // Running out of stream early is reported as code 0 with end_of_stream set, apart from any
  // errno.
  EXPECT_EQ(read.error(), (SocketError{0, true}));
}

TEST(Tcp, RefusedAndTimedOutAttemptsKeepTheirErrorNumbers) {
  auto listener = TcpListener::bind(loopback(2), 0, 8);
  ASSERT_TRUE(listener);
  const std::uint16_t port = listener->port();
  // Closing the listener leaves nothing behind the port, so the next connect is refused.
  listener->close();
  const auto refused = TcpSocket::connect(loopback(3), loopback(2), port, 5000ms);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ECONNREFUSED);

  // A source address that is not this machine's cannot be bound.
  const auto foreign = TcpSocket::start_connect(0x0A4E0901u, loopback(2), port);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().code, EADDRNOTAVAIL);
}

TEST(Tcp, ReadsEndAtTheReceiveTimeoutAndAtADeadline) {
  Pair pair = connected_pair();
  // The 100 ms receive timeout is set on the server only; the client read below relies on a
  // deadline instead.
  ASSERT_TRUE(pair.server.set_receive_timeout(100ms));
  std::uint8_t byte[1];
  const auto silent = pair.server.read_exact(byte);
  ASSERT_FALSE(silent);
  EXPECT_TRUE(silent.error().code == EAGAIN || silent.error().code == EWOULDBLOCK);

  // A deadline 50 ms ahead ends the read with ETIMEDOUT rather than with the socket's own timeout
  // code.
  const auto late = pair.client.read_exact(byte, std::chrono::steady_clock::now() + 50ms);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().code, ETIMEDOUT);
}

TEST(Tcp, ShutdownOfADuplicateWakesABlockedReader) {
  Pair pair = connected_pair();
  // The duplicate refers to the same connection, so shutting it down reaches the read blocked on
  // the original.
  auto copy = pair.server.duplicate();
  ASSERT_TRUE(copy);
  SocketResult<void> read;
  std::thread reader([&] {
    std::uint8_t byte[1];
    read = pair.server.read_exact(byte);
  });
  // Gives the reader time to block before the shutdown.
  std::this_thread::sleep_for(50ms);
  copy->shutdown_both();
  reader.join();
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().end_of_stream);
}

TEST(Tcp, WritingToAGonePeerFailsWithoutEndingTheProcess) {
  // Without this, writing to a closed peer would raise SIGPIPE and end the test process.
  ignore_sigpipe();
  Pair pair = connected_pair();
  pair.server.close();
  std::vector<std::uint8_t> chunk(65536, 1);
  SocketResult<void> written;
  // Early writes can still land in the socket buffer, so up to 50 writes of 64 KiB give the peer's
  // reset time to show.
  for (int i = 0; i < 50 && written; ++i) written = pair.client.write_all(chunk);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().code == EPIPE || written.error().code == ECONNRESET);
}

TEST(Tcp, AListenerBindsItsPortAgainWhileOldConnectionsWait) {
  auto first = TcpListener::bind(loopback(2), 0, 8);
  ASSERT_TRUE(first);
  const std::uint16_t port = first->port();
  {
    auto client = TcpSocket::connect(loopback(3), loopback(2), port, 5000ms);
    ASSERT_TRUE(client);
    auto accepted = first->accept();
    ASSERT_TRUE(accepted && *accepted);
    // The listening side closes first, so its end waits in TIME_WAIT.
    (*accepted)->socket.close();
  }
  first->close();
  // The same port must bind again even while the accepted end waits.
  EXPECT_TRUE(TcpListener::bind(loopback(2), port, 8).has_value());
}

TEST(Tcp, ANonBlockingListenerSaysWhenNothingWaits) {
  auto listener = TcpListener::bind(loopback(2), 0, 8);
  ASSERT_TRUE(listener);
  ASSERT_TRUE(listener->set_blocking(false));
  // A non-blocking accept with nobody waiting succeeds with an empty optional rather than failing.
  const auto none = listener->accept();
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  auto started = TcpSocket::start_connect(loopback(3), loopback(2), listener->port());
  ASSERT_TRUE(started);
  // wait_connected yields a result holding a bool, and both are checked.
  auto connected = started->wait_connected(5000ms);
  ASSERT_TRUE(connected);
  EXPECT_TRUE(*connected);
  std::optional<AcceptedConnection> one;
  // The connection may not be queued yet, so accept is retried up to 100 times, 10 ms apart.
  for (int i = 0; i < 100 && !one; ++i) {
    auto next = listener->accept();
    ASSERT_TRUE(next);
    one = std::move(*next);
    if (!one) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(one.has_value());
}

}  // namespace
}  // namespace kivo::platform
