// Two ends of one real loopback connection, for the tests that read and write frames and bodies.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/tcp.h"

namespace kivo::transfer::testing {

struct SocketPair {
  platform::TcpSocket near;  // the connecting end
  platform::TcpSocket far;   // the accepted end
};

// Both ends blocking with a 5 s receive time-out; fails the test when loopback is unusable.
SocketPair loopback_pair();

// Writes the bytes completely on socket.
void write_raw(const platform::TcpSocket& socket, std::string_view bytes);
// The four big-endian length bytes of n.
std::string length_prefix(std::uint32_t n);
// Every byte readable within a short wait, without blocking long once the peer has stopped.
std::string drain(const platform::TcpSocket& socket);

}  // namespace kivo::transfer::testing
