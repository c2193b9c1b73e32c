// Opening a session's channels: the technician's connect loop towards the customer's tunnel
// address, the customer's listeners and accept loop, and the options every channel socket gets.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "platform/tcp.h"
#include "remote/channel_kind.h"

namespace kivo::remote {

struct RemoteSession;

inline constexpr std::string_view session_ended_sentence = "O atendimento remoto foi encerrado.";
inline constexpr std::string_view listener_unavailable_sentence =
    "Não foi possível abrir o canal remoto na rede do atendimento.";

inline constexpr std::chrono::seconds connect_deadline{25};
inline constexpr std::chrono::milliseconds connect_retry{250};
// The longest a connection attempt waits before it looks at the session and the deadline again.
inline constexpr std::chrono::milliseconds connect_slice{250};
inline constexpr std::chrono::milliseconds accept_poll{50};
inline constexpr std::chrono::milliseconds failed_exchange_pause{200};
inline constexpr std::chrono::milliseconds channel_receive_timeout{5000};
inline constexpr std::chrono::milliseconds channel_send_timeout{3000};

// One connection from the local to the peer tunnel address, waited for in slices of at most
// 250 ms: the connected socket (still non-blocking), the attempt's failure (ETIMEDOUT once the
// deadline passed on the remote clock), or nothing once keep_waiting answers false.
std::optional<platform::SocketResult<platform::TcpSocket>> connect_attempt(
    const RemoteSession& session, std::uint16_t port, base::MonoTime deadline,
    const std::function<bool()>& keep_waiting);
// Blocking, no delay, the receive time-out given (5 s) and a 3 s send time-out.
Result<void> configure_channel_socket(
    const platform::TcpSocket& socket,
    std::chrono::milliseconds receive_timeout = channel_receive_timeout);
// A non-blocking listener on the local tunnel address.
Result<platform::TcpListener> bind_channel_listener(const RemoteSession& session,
                                                    std::uint16_t port);
// Connects from the local to the peer tunnel address, retrying for 25 s, then configures (with
// the session's channel read time-out), registers and authenticates the socket.
Result<platform::TcpSocket> connect_channel(RemoteSession& session, std::uint16_t port,
                                            ChannelKind kind);
// Accepts connections from the peer tunnel address only until one passes the exchange; it is
// configured (with the session's channel read time-out) and registered.
Result<platform::TcpSocket> accept_channel(RemoteSession& session,
                                           const platform::TcpListener& listener,
                                           ChannelKind kind);

}  // namespace kivo::remote
