// Reading the tunnel program's "latest-handshakes" output: whether the tunnel has exchanged a
// handshake with the session service recently enough to count as connected.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace kivo::vpn {

// A handshake older than this no longer shows a working tunnel.
inline constexpr std::chrono::seconds handshake_freshness{180};

// True at the first line (lines end at line feeds; the output is read as UTF-8 with invalid
// sequences replaced) that splits at runs of white space into exactly two fields: the first
// equal to server_public_key byte for byte, the second an unsigned 64-bit decimal time t (digits
// only, an optional leading '+') with 1 <= t <= now_unix and now_unix - t < 180.
bool has_recent_handshake(std::string_view output, std::string_view server_public_key,
                          std::int64_t now_unix);

}  // namespace kivo::vpn
