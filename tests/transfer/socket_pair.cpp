/*
 * Helpers over a real loopback connection. loopback_pair connects to a one-slot listener on an
 * ephemeral port and accepts on the same thread, since the connect completes against the backlog
 * before accept runs. Both ends are then made blocking with 5 s time-outs.
 */
#include "socket_pair.h"

#include <gtest/gtest.h>

#include <array>

namespace kivo::transfer::testing {

using namespace std::chrono_literals;

SocketPair loopback_pair() {
  SocketPair pair;
  auto listener = platform::TcpListener::bind(0x7F000001, 0, 1);
  EXPECT_TRUE(listener);
  // On any failure the pair comes back with default sockets, and the EXPECTs have already failed
  // the test.
  if (!listener) return pair;
  auto connected = platform::TcpSocket::connect(0x7F000001, 0x7F000001, listener->port(), 5000ms);
  EXPECT_TRUE(connected);
  auto accepted = listener->accept();
  EXPECT_TRUE(accepted && *accepted);
  if (!connected || !accepted || !*accepted) return pair;
  pair.near = std::move(*connected);
  pair.far = std::move((*accepted)->socket);
  for (const auto* socket : {&pair.near, &pair.far}) {
    EXPECT_TRUE(socket->set_blocking(true));
    EXPECT_TRUE(socket->set_receive_timeout(5000ms));
    EXPECT_TRUE(socket->set_send_timeout(5000ms));
  }
  return pair;
}

void write_raw(const platform::TcpSocket& socket, std::string_view bytes) {
  ASSERT_TRUE(socket.write_all(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
}

// Most significant byte first: 258 gives the bytes 0, 0, 1, 2.
std::string length_prefix(std::uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
          static_cast<char>(n)};
}

// Reads one byte at a time until a read fails; the 200 ms time-out ends the loop once the peer
// stops sending. The 5 s time-out is then restored.
std::string drain(const platform::TcpSocket& socket) {
  std::string out;
  EXPECT_TRUE(socket.set_receive_timeout(200ms));
  std::array<std::uint8_t, 1> byte{};
  while (socket.read_exact(std::span<std::uint8_t>(byte))) out.push_back(static_cast<char>(byte[0]));
  EXPECT_TRUE(socket.set_receive_timeout(5000ms));
  return out;
}

}  // namespace kivo::transfer::testing
