/*
 * Runs the mutual proof that opens a channel, on both its ends. The connector sends the hello; the
 * listener checks it and answers with a fresh 32-byte nonce followed by its proof over the hello
 * and nonce. The connector checks that proof before sending its own under the other label, and the
 * listener ends with one accept byte. Every read and write goes through one Exchange, so a side's
 * whole exchange shares a single deadline and notices an ended session between slices, and
 * failures are recorded against the channel kind's handshake stage.
 */
#include "remote/channel_handshake.h"

#include <algorithm>
#include <vector>

#include "base/random.h"
#include "remote/channel_socket.h"
#include "remote/remote_session.h"
#include "remote/session_clock.h"
#include "remote/transport_error.h"

namespace kivo::remote {
namespace {

// Bytes 0 to 3 of every hello; a hello with other bytes there is refused by hello_matches.
constexpr std::string_view magic = "ZPR2";
constexpr std::uint8_t accept_byte = 0x01;

// Records the refusal under reason "remote_auth_failed" with the stage, and returns it as the
// error.
Result<void> refuse(core::FixedText stage, std::string_view sentence) {
  return record_stage_error_text(stage, "remote_auth_failed", sentence);
}

// The reads and writes of one exchange against its one deadline. The socket's own time-outs
// bound a single system call only, so a peer sending a byte just inside them could hold the
// exchange for minutes; here every wait is a slice, between which the deadlines on the remote
// clock and the session's active flag are looked at again.
class Exchange {
 public:
  // The deadline starts at construction, so one Exchange must span the whole of a side's exchange
  // for handshake_limit to bound it.
  Exchange(const platform::TcpSocket& socket, const RemoteSession& session, core::FixedText stage)
      : socket_(socket),
        session_(session),
        stage_(stage),
        deadline_(remote_clock().now() + handshake_limit) {}

  Result<void> read(std::span<std::uint8_t> buffer) {
    // The idle limit restarts at every read call and again whenever bytes arrive, while deadline_
    // never moves: a peer sending one byte every 4 s keeps idle_end ahead but is still cut off 10
    // s after the Exchange began.
    base::MonoTime idle_end = remote_clock().now() + channel_receive_timeout;
    std::size_t got = 0;
    while (got < buffer.size()) {
      auto wait = next_wait(idle_end);
      if (!wait) return std::unexpected(wait.error());
      // Each call waits at most one 250 ms slice, so the session flag and both limits are looked
      // at again at least that often; a call that returns no bytes leaves idle_end unchanged.
      auto read = socket_.read_within(buffer.subspan(got), *wait);
      if (!read) return std::unexpected(classify_transport_error(stage_, read.error()));
      if (*read > 0) idle_end = remote_clock().now() + channel_receive_timeout;
      got += *read;
    }
    return {};
  }

  Result<void> write(std::span<const std::uint8_t> bytes) {
    if (auto going = next_wait(deadline_); !going) return std::unexpected(going.error());
    // The few bytes of a step fit the socket's send buffer, so a write hardly ever waits; when it
    // does, the send time-out and the exchange's deadline bound it.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - remote_clock().now());
    const auto limit = std::clamp<std::chrono::milliseconds>(
        left, std::chrono::milliseconds(1), std::chrono::milliseconds(channel_send_timeout));
    // The write's deadline is taken on the steady clock, while the exchange's own limits are on
    // the remote clock.
    if (auto sent = socket_.write_all(bytes, std::chrono::steady_clock::now() + limit); !sent) {
      return std::unexpected(classify_transport_error(stage_, sent.error()));
    }
    return {};
  }

 private:
  // The next wait, at most one slice; the session's end or a passed deadline ends the exchange.
  Result<std::chrono::milliseconds> next_wait(base::MonoTime step_end) const {
    // Checked before the deadlines, so an ended session reports "remote_canceled" even when time
    // has also run out.
    if (!session_.is_active()) {
      return record_stage_error_text(stage_, "remote_canceled", session_ended_sentence);
    }
    const base::MonoTime now = remote_clock().now();
    // Reads pass their idle end, writes pass deadline_ itself, so writes are bounded by the
    // exchange deadline alone.
    const base::MonoTime end = std::min(deadline_, step_end);
    if (now >= end) {
      // Reported as the socket's own receive time-out would be.
      return std::unexpected(classify_transport_error(stage_, platform::SocketError{EAGAIN, false}));
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now);
    // Example: 600 ms to the nearer end gives a 250 ms wait; 120.4 ms gives 121 ms.
    return std::min<std::chrono::milliseconds>(left, handshake_slice);
  }

  const platform::TcpSocket& socket_;
  const RemoteSession& session_;
  core::FixedText stage_;
  base::MonoTime deadline_;
};

}  // namespace

ChannelHello make_channel_hello(ChannelKind kind, std::string_view session_id) {
  ChannelHello hello{};
  // Layout: magic at 0–3, kind at 4, session id at 5–36, random bytes at 37–68; an id shorter than
  // 32 bytes leaves the rest of its field zero.
  std::copy(magic.begin(), magic.end(), hello.begin());
  hello[4] = static_cast<std::uint8_t>(kind);
  std::copy_n(session_id.begin(), std::min<std::size_t>(session_id.size(), 32), hello.begin() + 5);
  // The random tail makes each hello, and so each listener proof over it, differ from one exchange
  // to the next.
  base::random_fill(std::span(hello).subspan(37));
  return hello;
}

bool hello_matches(std::span<const std::uint8_t> hello, ChannelKind kind,
                   std::string_view session_id) {
  // Only the first 37 bytes are checked; the random tail is taken as it came and enters both
  // proofs.
  return hello.size() == hello_size && std::equal(magic.begin(), magic.end(), hello.begin()) &&
         hello[4] == static_cast<std::uint8_t>(kind) && session_id.size() == 32 &&
         std::equal(session_id.begin(), session_id.end(), hello.begin() + 5);
}

base::Sha256Digest channel_proof(const base::Secret& credential, std::string_view label,
                                 std::span<const std::uint8_t> hello,
                                 std::span<const std::uint8_t> listener_nonce) {
  // The message is the label, then the hello, then the nonce, with no separators; the two labels
  // keep the listener's proof from serving as the connector's.
  std::vector<std::uint8_t> message(label.begin(), label.end());
  message.insert(message.end(), hello.begin(), hello.end());
  message.insert(message.end(), listener_nonce.begin(), listener_nonce.end());
  return base::hmac_sha256(credential.span(), message);
}

Result<void> authenticate_channel(const platform::TcpSocket& socket, const RemoteSession& session,
                                  ChannelKind kind) {
  const core::FixedText stage = handshake_stage(static_cast<std::uint8_t>(kind));
  Exchange exchange(socket, session, stage);
  const ChannelHello hello = make_channel_hello(kind, session.session_id);
  if (auto sent = exchange.write(hello); !sent) return sent;
  // First half the listener's nonce, second half its proof.
  std::array<std::uint8_t, 64> answer{};
  if (auto read = exchange.read(answer); !read) return read;
  const auto nonce = std::span(answer).first<32>();
  const auto expected = channel_proof(session.credential, listener_label, hello, nonce);
  // The connector sends no proof until the listener has shown it holds the credential; the
  // comparison takes the same time wherever the bytes differ.
  if (!base::constant_time_equal(expected, std::span(answer).last<32>())) {
    return refuse(stage, "A identidade do Cliente não foi confirmada.");
  }
  const auto proof = channel_proof(session.credential, connector_label, hello, nonce);
  if (auto sent = exchange.write(proof); !sent) return sent;
  std::array<std::uint8_t, 1> verdict{};
  if (auto read = exchange.read(verdict); !read) return read;
  // Any byte but accept_byte is a refusal.
  if (verdict[0] != accept_byte) return refuse(stage, "O Cliente recusou a autorização remota.");
  record_stage_ok(stage);
  return {};
}

Result<void> accept_channel_auth(const platform::TcpSocket& socket, const RemoteSession& session,
                                 ChannelKind kind) {
  const core::FixedText stage = handshake_stage(static_cast<std::uint8_t>(kind));
  Exchange exchange(socket, session, stage);
  ChannelHello hello{};
  // The hello is read whole, all 69 bytes, before any check.
  if (auto read = exchange.read(hello); !read) return read;
  if (!hello_matches(hello, kind, session.session_id)) {
    return refuse(stage, "Canal de outra sessão recusado.");
  }
  std::array<std::uint8_t, 64> answer{};
  // A fresh nonce per exchange keeps a recorded connector proof from passing in a later exchange.
  base::random_fill(std::span(answer).first<32>());
  const auto proof = channel_proof(session.credential, listener_label, hello,
                                   std::span(answer).first<32>());
  std::copy(proof.begin(), proof.end(), answer.begin() + 32);
  if (auto sent = exchange.write(answer); !sent) return sent;
  std::array<std::uint8_t, 32> received{};
  if (auto read = exchange.read(received); !read) return read;
  const auto expected = channel_proof(session.credential, connector_label, hello,
                                      std::span(answer).first<32>());
  if (!base::constant_time_equal(expected, received)) {
    return refuse(stage, "Solicitação de controle sem autorização.");
  }
  // Sent only after the connector's proof matched; the stage is recorded as passed once the byte
  // has gone out.
  const std::array<std::uint8_t, 1> verdict{accept_byte};
  if (auto sent = exchange.write(verdict); !sent) return sent;
  record_stage_ok(stage);
  return {};
}

}  // namespace kivo::remote
