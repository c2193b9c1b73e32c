// The control channel's frames on a connected, authenticated, blocking socket: a 4-byte
// big-endian length, then that many bytes of JSON (at most 4096). A length of 0 is a keepalive
// and carries no record. Failures are journalled; a reader's length is checked before anything
// is allocated.
#pragma once

#include <optional>

#include "base/result.h"
#include "core/fixed_text.h"
#include "platform/tcp.h"
#include "remote/control_messages.h"

namespace kivo::remote {

// The journal's stages of the control channel: the technician's sending and the customer's
// receiving side.
inline constexpr core::FixedText control_send_stage = "remote.input_send";
inline constexpr core::FixedText control_receive_stage = "remote.input_receive";

// Writes one request (technician) or reply (customer) as a header and a body, back to back. A
// record that cannot be written or is longer than 4096 bytes writes nothing.
Result<void> encode_control_request(const platform::TcpSocket& socket,
                                    const ControlRequest& request);
Result<void> encode_control_reply(const platform::TcpSocket& socket, const ControlReply& reply);

// Reads one frame: the record, or nothing for a keepalive.
Result<std::optional<ControlRequest>> decode_control_request(const platform::TcpSocket& socket);
Result<std::optional<ControlReply>> decode_control_reply(const platform::TcpSocket& socket);

}  // namespace kivo::remote
