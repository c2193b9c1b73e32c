// The listener's half of the channel handshake on a connection whose peer sends the input. The
// first byte chooses the peer: 1, a connector in a thread sends the input's next 69 bytes as its
// hello, checks the listener's proof and answers with the true one; any other, the rest waits on
// the connection as it is (a hello, then a proof the peer made up), read without a second thread
// (most inputs, for speed); 2, the same against a session that has already ended. A made-up
// proof is never accepted, nor anything once the session ended; a hello of this session and
// kind with the true proof always is.
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <thread>

#include "base/crypto.h"
#include "platform/unique_fd.h"
#include "remote/channel_handshake.h"
#include "remote/remote_session.h"
#include "support/fuzz_stream.h"
#include "vpn/ipv4.h"

using namespace kivo;

namespace {

constexpr std::string_view session_id = "0123456789abcdef0123456789abcdef";

std::unique_ptr<remote::RemoteSession> customer_session() {
  remote::RemoteStartParams params;
  params.interface_name = "KivoFuzz";
  params.session_id = std::string(session_id);
  params.role = "client";
  params.credential = base::Secret(32);
  for (std::size_t i = 0; i < 32; ++i) params.credential.data()[i] = static_cast<std::uint8_t>(i + 1);
  params.local_address = *vpn::parse_ipv4("10.78.5.1");
  params.peer_address = *vpn::parse_ipv4("10.78.5.2");
  return std::make_unique<remote::RemoteSession>(std::move(params), nullptr);
}

// The kind the listener expects, from the hello's own kind byte when it names one, so that
// hellos of every kind get past the first check.
remote::ChannelKind kind_of(std::span<const std::uint8_t> hello) {
  if (hello.size() > 4 && hello[4] >= 1 && hello[4] <= 3) {
    return static_cast<remote::ChannelKind>(hello[4]);
  }
  return remote::ChannelKind::control;
}

// The honest connector on its end: true unless the listener answered without proving the
// session's credential. Its stream ends after what it sent; the listener's verdict stays unread.
bool connect_honestly(const platform::TcpSocket& socket, const base::Secret& credential,
                      std::span<const std::uint8_t> hello) {
  const auto end_stream = [&] { (void)::shutdown(socket.native_handle(), SHUT_WR); };
  if (!socket.write_all(hello) || hello.size() < remote::hello_size) {
    end_stream();
    return true;
  }
  std::array<std::uint8_t, 64> answer{};
  if (!socket.read_exact(answer)) return true;  // the listener refused the hello
  const auto nonce = std::span(answer).first<32>();
  const auto listener = remote::channel_proof(credential, remote::listener_label, hello, nonce);
  if (!std::equal(listener.begin(), listener.end(), answer.begin() + 32)) return false;
  const auto proof = remote::channel_proof(credential, remote::connector_label, hello, nonce);
  (void)socket.write_all(proof);
  end_stream();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto session = customer_session();
  if (size == 0) return 0;
  const std::span<const std::uint8_t> input(data + 1, size - 1);
  const remote::ChannelKind kind = kind_of(input);
  session->active = data[0] != 2;

  if (data[0] != 1) {
    const auto stream = fuzz::hold_stream(input);
    if (!stream) return 0;
    if (remote::accept_channel_auth(stream->reader, *session, kind)) std::abort();
    return 0;
  }

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  const platform::TcpSocket listener{platform::UniqueFd(fds[0])};
  const platform::TcpSocket connector{platform::UniqueFd(fds[1])};
  const auto hello = input.first(std::min(input.size(), remote::hello_size));
  bool proved = true;
  std::thread peer([&] { proved = connect_honestly(connector, session->credential, hello); });
  const bool accepted = remote::accept_channel_auth(listener, *session, kind).has_value();
  listener.shutdown_both();  // ends the peer's wait for an answer that a refusal never sends
  peer.join();
  if (!proved) std::abort();
  if (accepted != remote::hello_matches(hello, kind, session_id)) std::abort();
  return 0;
}
