#include "remote/control_frame.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "remote/transport_error.h"

namespace kivo::remote {
namespace {

Result<void> write_frame(const platform::TcpSocket& socket, const Result<std::string>& body) {
  if (!body) return std::unexpected(body.error());
  if (body->size() > max_control_body) return error_from_static(control_message_too_long_sentence);
  const auto n = static_cast<std::uint32_t>(body->size());
  const std::array<std::uint8_t, 4> header{
      static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
      static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  if (auto written = socket.write_all(header); !written) {
    return std::unexpected(classify_transport_error(control_send_stage, written.error()));
  }
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(body->data()),
                                            body->size());
  if (auto written = socket.write_all(bytes); !written) {
    return std::unexpected(classify_transport_error(control_send_stage, written.error()));
  }
  return {};
}

// The body of the next frame; nothing for a keepalive.
Result<std::optional<std::string>> read_frame(const platform::TcpSocket& socket) {
  std::array<std::uint8_t, 4> header{};
  if (auto read = socket.read_exact(header); !read) {
    return std::unexpected(classify_transport_error(control_receive_stage, read.error()));
  }
  const std::uint32_t n = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                          (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
  if (n > max_control_body) {
    record_stage_error(control_receive_stage, "remote_protocol");
    return error_from_static(control_message_too_long_sentence);
  }
  if (n == 0) return std::optional<std::string>{};
  std::string body(n, '\0');
  std::span<std::uint8_t> buffer(reinterpret_cast<std::uint8_t*>(body.data()), body.size());
  if (auto read = socket.read_exact(buffer); !read) {
    return std::unexpected(classify_transport_error(control_receive_stage, read.error()));
  }
  return std::optional<std::string>(std::move(body));
}

// The record of a frame read under the reading rules; the reader's own fault stays unsaid.
template <class Record, class Reader>
Result<std::optional<Record>> decode_with(const platform::TcpSocket& socket, Reader read_record) {
  auto body = read_frame(socket);
  if (!body) return std::unexpected(body.error());
  if (!*body) return std::optional<Record>{};
  auto record = read_record(**body);
  if (!record) {
    record_stage_error(control_receive_stage, "remote_protocol");
    return error_from_static(invalid_control_message_sentence);
  }
  return std::optional<Record>(std::move(*record));
}

}  // namespace

Result<void> encode_control_request(const platform::TcpSocket& socket,
                                    const ControlRequest& request) {
  return write_frame(socket, control_request_body(request));
}

Result<void> encode_control_reply(const platform::TcpSocket& socket, const ControlReply& reply) {
  return write_frame(socket, control_reply_body(reply));
}

Result<std::optional<ControlRequest>> decode_control_request(const platform::TcpSocket& socket) {
  return decode_with<ControlRequest>(socket, read_control_request);
}

Result<std::optional<ControlReply>> decode_control_reply(const platform::TcpSocket& socket) {
  return decode_with<ControlReply>(socket, read_control_reply);
}

}  // namespace kivo::remote
