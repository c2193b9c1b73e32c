// The messages of one data-channel operation: a 4-byte big-endian length, then that many bytes
// of one JSON object, the technician's Request or either side's Reply, tagged by "kind". Raw
// text and file bodies follow some frames unframed, so the reader never reads past its frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "platform/tcp.h"
#include "transfer/file_names.h"

namespace kivo::transfer {

inline constexpr std::size_t max_frame_length = 131072;
inline constexpr std::string_view frame_bounds_sentence = "Metadados fora dos limites.";
inline constexpr std::string_view invalid_metadata_sentence =
    "Metadados de transferência inválidos.";

// A point as fractions 0..1 of the remote image's width and height.
using DropTarget = std::array<double, 2>;

struct CopyRequest {
  bool cut = false;
  bool operator==(const CopyRequest&) const = default;
};
struct TextRequest {
  std::uint64_t bytes = 0;
  bool operator==(const TextRequest&) const = default;
};
struct FilesRequest {
  std::vector<FileMeta> items;
  std::optional<DropTarget> target;
  bool operator==(const FilesRequest&) const = default;
};
using Request = std::variant<CopyRequest, TextRequest, FilesRequest>;

struct ReadyReply {
  bool operator==(const ReadyReply&) const = default;
};
struct DoneReply {
  bool operator==(const DoneReply&) const = default;
};
struct TextReply {
  std::uint64_t bytes = 0;
  bool operator==(const TextReply&) const = default;
};
struct FilesReply {
  std::vector<FileMeta> items;
  bool operator==(const FilesReply&) const = default;
};
struct ErrorReply {
  bool operator==(const ErrorReply&) const = default;
};
using Reply = std::variant<ReadyReply, DoneReply, TextReply, FilesReply, ErrorReply>;

// Compact JSON, "kind" first and the members in their fixed order; the text of a message that
// cannot be encoded (a name that is not UTF-8, a point that is not finite) is nothing.
std::optional<std::string> encode_request(const Request& request);
std::optional<std::string> encode_reply(const Reply& reply);

// A frame's JSON text by the strict reader rules; invalid_metadata_sentence otherwise.
Result<Request> decode_request(std::string_view text);
Result<Reply> decode_reply(std::string_view text);

// One frame from the connection: the interrupted sentence when the stream fails or ends,
// frame_bounds_sentence for a length of 0 or above 131072 (nothing more is read), else the
// decoder's answer.
Result<Request> read_request_frame(const platform::TcpSocket& socket);
Result<Reply> read_reply_frame(const platform::TcpSocket& socket);

// One whole frame to the connection; frame_bounds_sentence and nothing written when the text
// is too long.
Result<void> write_request_frame(const platform::TcpSocket& socket, const Request& request);
Result<void> write_reply_frame(const platform::TcpSocket& socket, const Reply& reply);

inline constexpr std::string_view not_accepted_sentence =
    "O outro computador não aceitou a transferência.";
inline constexpr std::string_view not_confirmed_sentence =
    "O outro computador não confirmou a transferência.";

// One reply that must be "ready" (or "done"): the reader's own failure unchanged, any other
// reply not_accepted_sentence (or not_confirmed_sentence).
Result<void> expect_reply_ready(const platform::TcpSocket& socket);
Result<void> expect_reply_done(const platform::TcpSocket& socket);

}  // namespace kivo::transfer
