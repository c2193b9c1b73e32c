/*
 * Opens the TCP sockets of a remote session's channels: on the connecting side by retrying
 * connections to the peer until a deadline, on the listening side by polling a non-blocking
 * listener. Either way a socket is configured with blocking mode, no delay and both time-outs,
 * registered with track_remote_socket and taken through the channel handshake before it is
 * returned. The session's active flag is checked between attempts, so an ended session stops both
 * sides.
 */
#include "remote/channel_socket.h"

#include <optional>

#include "remote/channel_handshake.h"
#include "remote/remote_session.h"
#include "remote/session_clock.h"
#include "remote/transport_error.h"

namespace kivo::remote {

// Three outcomes: nullopt once keep_waiting turns false, an error when the connection fails or the
// deadline passes, and the socket once connected. It waits in connect_slice steps so keep_waiting
// and the deadline are checked between them.
std::optional<platform::SocketResult<platform::TcpSocket>> connect_attempt(
    const RemoteSession& session, std::uint16_t port, base::MonoTime deadline,
    const std::function<bool()>& keep_waiting) {
  auto socket = platform::TcpSocket::start_connect(session.local_address.value,
                                                   session.peer_address.value, port);
  // A failure to start returns the error at once, without waiting.
  if (!socket) return socket;
  for (;;) {
    auto connected = socket->wait_connected(connect_slice);
    if (!connected) return std::unexpected(connected.error());
    if (*connected) return socket;
    if (!keep_waiting()) return std::nullopt;
    if (remote_clock().now() >= deadline) {
      // ETIMEDOUT lets classify_transport_error report the attempt as a time-out.
      return std::unexpected(platform::SocketError{ETIMEDOUT, false});
    }
  }
}

Result<void> configure_channel_socket(const platform::TcpSocket& socket,
                                      std::chrono::milliseconds receive_timeout) {
  // Each step runs only when the one before succeeded; the first failure is classified under
  // "remote.session".
  platform::SocketResult<void> step = socket.set_blocking(true);
  if (step) step = socket.set_no_delay(true);
  if (step) step = socket.set_receive_timeout(receive_timeout);
  if (step) step = socket.set_send_timeout(channel_send_timeout);
  if (!step) return std::unexpected(classify_transport_error("remote.session", step.error()));
  return {};
}

Result<platform::TcpListener> bind_channel_listener(const RemoteSession& session,
                                                    std::uint16_t port) {
  // Allows 128 pending connections.
  auto listener = platform::TcpListener::bind(session.local_address.value, port, 128);
  if (!listener) return error_from_static(listener_unavailable_sentence);
  // Non-blocking, so accept returns at once when nothing is pending, letting accept_channel check
  // the session between polls.
  if (auto nonblocking = listener->set_blocking(false); !nonblocking) {
    return std::unexpected(classify_transport_error("remote.session", nonblocking.error()));
  }
  return std::move(*listener);
}

Result<platform::TcpSocket> connect_channel(RemoteSession& session, std::uint16_t port,
                                            ChannelKind kind) {
  const core::FixedText stage = connect_stage(static_cast<std::uint8_t>(kind));
  base::Clock& clock = remote_clock();
  const base::MonoTime deadline = clock.now() + connect_deadline;
  std::optional<platform::SocketError> last_failure;
  std::optional<platform::TcpSocket> connected;
  // Failed attempts are retried after connect_retry until the session ends, a socket connects or
  // connect_deadline passes.
  while (session.is_active() && !connected) {
    if (clock.now() >= deadline) break;
    auto outcome = connect_attempt(session, port, deadline, [&] { return session.is_active(); });
    if (!outcome) break;  // the session ended during the attempt
    if (*outcome) {
      connected = std::move(**outcome);
    } else {
      last_failure = outcome->error();
      if (clock.now() >= deadline) break;
      clock.sleep_for(connect_retry);
    }
  }
  if (!connected) {
    if (!session.is_active()) {
      record_stage_error(stage, "remote_canceled");
      return error_from_static(session_ended_sentence);
    }
    // When an attempt failed, the last socket error decides the report; only when no attempt ever
    // failed is it the startup time-out.
    if (last_failure) return std::unexpected(classify_transport_error(stage, *last_failure));
    record_stage_error(stage, "remote_startup_timeout");
    return error_from_static("Não foi possível alcançar o Cliente para o acesso remoto.");
  }
  if (auto blocking = connected->set_blocking(true); !blocking) {
    return std::unexpected(classify_transport_error("remote.session", blocking.error()));
  }
  if (auto configured =
          configure_channel_socket(*connected, session.services->channel_read_timeout);
      !configured) {
    return std::unexpected(configured.error());
  }
  // Tracked before the handshake, so the socket is registered with the session while the exchange
  // runs.
  if (auto tracked = track_remote_socket(session, *connected); !tracked) {
    return std::unexpected(tracked.error());
  }
  if (auto authenticated = authenticate_channel(*connected, session, kind); !authenticated) {
    return std::unexpected(authenticated.error());
  }
  // Recorded under the connect stage only after the handshake, which records its own stage.
  record_stage_ok(stage);
  return std::move(*connected);
}

Result<platform::TcpSocket> accept_channel(RemoteSession& session,
                                           const platform::TcpListener& listener,
                                           ChannelKind kind) {
  base::Clock& clock = remote_clock();
  for (;;) {
    if (!session.is_active()) return error_from_static(session_ended_sentence);
    // An empty result means no pending connection; the loop sleeps accept_poll and checks the
    // session again.
    auto accepted = listener.accept();
    if (!accepted) {
      return std::unexpected(classify_transport_error("remote.session", accepted.error()));
    }
    if (!*accepted) {
      clock.sleep_for(accept_poll);
      continue;
    }
    platform::AcceptedConnection& connection = **accepted;
    if (connection.peer != session.peer_address.value) continue;  // closed without a byte
    if (auto configured =
            configure_channel_socket(connection.socket, session.services->channel_read_timeout);
        !configured) {
      return std::unexpected(configured.error());
    }
    // A failed handshake leaves that connection, its error unreported here, and after
    // failed_exchange_pause the listener waits for another; only configuration and tracking
    // failures end accept_channel.
    if (!accept_channel_auth(connection.socket, session, kind)) {
      clock.sleep_for(failed_exchange_pause);
      continue;
    }
    if (auto tracked = track_remote_socket(session, connection.socket); !tracked) {
      return std::unexpected(tracked.error());
    }
    return std::move(connection.socket);
  }
}

}  // namespace kivo::remote
