#include "remote/channel_handshake.h"

#include <algorithm>
#include <vector>

#include "base/random.h"
#include "remote/remote_session.h"
#include "remote/transport_error.h"

namespace kivo::remote {
namespace {

constexpr std::string_view magic = "ZPR2";
constexpr std::uint8_t accept_byte = 0x01;

Result<void> refuse(core::FixedText stage, std::string_view sentence) {
  return record_stage_error_text(stage, "remote_auth_failed", sentence);
}

}  // namespace

ChannelHello make_channel_hello(ChannelKind kind, std::string_view session_id) {
  ChannelHello hello{};
  std::copy(magic.begin(), magic.end(), hello.begin());
  hello[4] = static_cast<std::uint8_t>(kind);
  std::copy_n(session_id.begin(), std::min<std::size_t>(session_id.size(), 32), hello.begin() + 5);
  base::random_fill(std::span(hello).subspan(37));
  return hello;
}

bool hello_matches(std::span<const std::uint8_t> hello, ChannelKind kind,
                   std::string_view session_id) {
  return hello.size() == hello_size && std::equal(magic.begin(), magic.end(), hello.begin()) &&
         hello[4] == static_cast<std::uint8_t>(kind) && session_id.size() == 32 &&
         std::equal(session_id.begin(), session_id.end(), hello.begin() + 5);
}

base::Sha256Digest channel_proof(const base::Secret& credential, std::string_view label,
                                 std::span<const std::uint8_t> hello,
                                 std::span<const std::uint8_t> listener_nonce) {
  std::vector<std::uint8_t> message(label.begin(), label.end());
  message.insert(message.end(), hello.begin(), hello.end());
  message.insert(message.end(), listener_nonce.begin(), listener_nonce.end());
  return base::hmac_sha256(credential.span(), message);
}

Result<void> authenticate_channel(const platform::TcpSocket& socket, const RemoteSession& session,
                                  ChannelKind kind) {
  const core::FixedText stage = handshake_stage(static_cast<std::uint8_t>(kind));
  const ChannelHello hello = make_channel_hello(kind, session.session_id);
  if (auto sent = socket.write_all(hello); !sent) {
    return std::unexpected(classify_transport_error(stage, sent.error()));
  }
  std::array<std::uint8_t, 64> answer{};
  if (auto read = socket.read_exact(answer); !read) {
    return std::unexpected(classify_transport_error(stage, read.error()));
  }
  const auto nonce = std::span(answer).first<32>();
  const auto expected = channel_proof(session.credential, listener_label, hello, nonce);
  if (!base::constant_time_equal(expected, std::span(answer).last<32>())) {
    return refuse(stage, "A identidade do Cliente não foi confirmada.");
  }
  const auto proof = channel_proof(session.credential, connector_label, hello, nonce);
  if (auto sent = socket.write_all(proof); !sent) {
    return std::unexpected(classify_transport_error(stage, sent.error()));
  }
  std::array<std::uint8_t, 1> verdict{};
  if (auto read = socket.read_exact(verdict); !read) {
    return std::unexpected(classify_transport_error(stage, read.error()));
  }
  if (verdict[0] != accept_byte) return refuse(stage, "O Cliente recusou a autorização remota.");
  record_stage_ok(stage);
  return {};
}

Result<void> accept_channel_auth(const platform::TcpSocket& socket, const RemoteSession& session,
                                 ChannelKind kind) {
  const core::FixedText stage = handshake_stage(static_cast<std::uint8_t>(kind));
  ChannelHello hello{};
  if (auto read = socket.read_exact(hello); !read) {
    return std::unexpected(classify_transport_error(stage, read.error()));
  }
  if (!hello_matches(hello, kind, session.session_id)) {
    return refuse(stage, "Canal de outra sessão recusado.");
  }
  std::array<std::uint8_t, 64> answer{};
  base::random_fill(std::span(answer).first<32>());
  const auto proof = channel_proof(session.credential, listener_label, hello,
                                   std::span(answer).first<32>());
  std::copy(proof.begin(), proof.end(), answer.begin() + 32);
  if (auto sent = socket.write_all(answer); !sent) {
    return std::unexpected(classify_transport_error(stage, sent.error()));
  }
  std::array<std::uint8_t, 32> received{};
  if (auto read = socket.read_exact(received); !read) {
    return std::unexpected(classify_transport_error(stage, read.error()));
  }
  const auto expected = channel_proof(session.credential, connector_label, hello,
                                      std::span(answer).first<32>());
  if (!base::constant_time_equal(expected, received)) {
    return refuse(stage, "Solicitação de controle sem autorização.");
  }
  const std::array<std::uint8_t, 1> verdict{accept_byte};
  if (auto sent = socket.write_all(verdict); !sent) {
    return std::unexpected(classify_transport_error(stage, sent.error()));
  }
  record_stage_ok(stage);
  return {};
}

}  // namespace kivo::remote
