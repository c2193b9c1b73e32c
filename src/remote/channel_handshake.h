// The exchange that opens every channel: the connector's 69-byte hello naming the channel kind
// and the session, the listener's nonce and proof, the connector's proof, and the listener's
// accept byte. Both proofs are HMAC-SHA256 values keyed with the session's credential, so only
// the two ends of one approved session get past it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/crypto.h"
#include "base/result.h"
#include "base/secret.h"
#include "platform/tcp.h"
#include "remote/channel_kind.h"

namespace kivo::remote {

struct RemoteSession;

inline constexpr std::size_t hello_size = 69;

// The whole exchange, on either side, ends within this period on the remote clock (the two reads
// of a side at their 5 s limit each), and so does each read after 5 s without a byte. A peer that
// trickles bytes holds neither side longer; an ended session ends it within one slice.
inline constexpr std::chrono::seconds handshake_limit{10};
inline constexpr std::chrono::milliseconds handshake_slice{250};
using ChannelHello = std::array<std::uint8_t, hello_size>;
using ChannelNonce = std::array<std::uint8_t, 32>;

// The fixed labels mixed into the two proofs; never sent.
inline constexpr std::string_view listener_label = "listen";
inline constexpr std::string_view connector_label = "connecting";

// "ZPR2", the kind byte, the 32-character session id, 32 fresh random bytes.
ChannelHello make_channel_hello(ChannelKind kind, std::string_view session_id);
// Magic, kind and session id as expected (the id compared byte for byte, 32 bytes long).
bool hello_matches(std::span<const std::uint8_t> hello, ChannelKind kind,
                   std::string_view session_id);
// HMAC-SHA256 under credential of label, the hello as it travelled and the listener's nonce.
base::Sha256Digest channel_proof(const base::Secret& credential, std::string_view label,
                                 std::span<const std::uint8_t> hello,
                                 std::span<const std::uint8_t> listener_nonce);

// Both halves end with "O atendimento remoto foi encerrado." (reason "remote_canceled") once the
// session is no longer active, and with a time-out (reason "remote_timeout") at the limits above.
// The connector's half on a connected socket.
Result<void> authenticate_channel(const platform::TcpSocket& socket, const RemoteSession& session,
                                  ChannelKind kind);
// The listener's half on an accepted socket.
Result<void> accept_channel_auth(const platform::TcpSocket& socket, const RemoteSession& session,
                                 ChannelKind kind);

}  // namespace kivo::remote
