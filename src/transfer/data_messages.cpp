/*
 * Builds, parses and moves the JSON frames of a data-channel operation. Encoding visits the
 * Request or Reply variant, builds an ordered object with "kind" first and dumps it, yielding
 * nothing when the dump throws. Decoding parses strictly, reads "kind", then lets request_of or
 * reply_of check the member set and types for that kind. The frame functions add or strip the
 * 4-byte big-endian length and check its bounds before any body byte is read or written, and
 * expect_reply maps a well-formed reply of the wrong kind to a sentence the caller chooses.
 */
#include "transfer/data_messages.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "transfer/transfer_state.h"

namespace kivo::transfer {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// The members in the writer's order: "kind" first.
OrderedJson tagged(std::string_view kind) {
  // ordered_json keeps insertion order, so assigning "kind" here makes it the first member of
  // every dumped message.
  OrderedJson out = OrderedJson::object();
  out["kind"] = kind;
  return out;
}

OrderedJson items_json(const std::vector<FileMeta>& items) {
  OrderedJson out = OrderedJson::array();
  for (const FileMeta& item : items) {
    OrderedJson meta = OrderedJson::object();
    meta["name"] = item.name;
    // Written as an unsigned JSON integer, the only number form exact_u64 accepts when reading it
    // back.
    meta["bytes"] = item.bytes;
    out.push_back(std::move(meta));
  }
  return out;
}

OrderedJson tagged_bytes(std::string_view kind, std::uint64_t bytes) {
  OrderedJson out = tagged(kind);
  out["bytes"] = bytes;
  return out;
}

OrderedJson tagged_items(std::string_view kind, const std::vector<FileMeta>& items) {
  OrderedJson out = tagged(kind);
  out["items"] = items_json(items);
  return out;
}

std::optional<std::string> dump(const OrderedJson& value) {
  try {
    // The default dump is compact, with no indentation or spaces, and throws on invalid UTF-8
    // rather than replacing the bytes.
    return value.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;  // a string that is not UTF-8
  }
}

// The strict reader refuses duplicates and nesting deeper than 64, so a frame cannot build a
// deep tree. Only JSON white space may surround the value (no byte order mark).
std::optional<Json> parse_frame(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  auto parsed = base::parse_json_strict(text);
  // A top-level array, string or number is refused here, so every later member lookup works on an
  // object.
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

std::optional<std::string> kind_of(const Json& value) {
  const Json* kind = base::find_member(value, "kind");
  // A missing "kind" and a non-string "kind" both give nothing, which decode turns into the
  // invalid-metadata sentence.
  return kind ? base::json_string(*kind) : std::nullopt;
}

// An exact unsigned integer as the text wrote it: a minus sign ("-0" included), a fraction or
// an exponent is refused, and nothing passes through a double.
std::optional<std::uint64_t> exact_u64(const Json* value) {
  // A missing member arrives as a null pointer and is refused the same way as a wrong type.
  if (value == nullptr || !value->is_number_unsigned()) return std::nullopt;
  return base::json_unsigned(*value);
}

// The one member of a "text" message.
std::optional<std::uint64_t> bytes_member(const Json& value) {
  if (!base::members_within(value, {"kind", "bytes"})) return std::nullopt;
  // bytes can still be absent after the member check; the null pointer then fails exact_u64, so a
  // text message without it is invalid.
  return exact_u64(base::find_member(value, "bytes"));
}

std::optional<std::vector<FileMeta>> items_of(const Json* value) {
  if (value == nullptr || !value->is_array()) return std::nullopt;
  std::vector<FileMeta> items;
  // The reserve is bounded by the parsed array, which itself fits in one frame of at most 131072
  // bytes.
  items.reserve(value->size());
  for (const Json& entry : *value) {
    // One bad entry rejects the whole list; a partial list is never returned.
    if (!base::members_within(entry, {"name", "bytes"})) return std::nullopt;
    const Json* name = base::find_member(entry, "name");
    auto text = name ? base::json_string(*name) : std::nullopt;
    auto bytes = exact_u64(base::find_member(entry, "bytes"));
    if (!text || !bytes) return std::nullopt;
    items.push_back(FileMeta{std::move(*text), *bytes});
  }
  return items;
}

// Absent and null read as no target; otherwise exactly two JSON numbers.
std::optional<std::optional<DropTarget>> target_of(const Json* value) {
  // Both cases give an engaged outer optional holding an empty inner one, so the caller can tell a
  // valid "no target" from a malformed target, which leaves the outer one empty.
  if (value == nullptr || value->is_null()) return std::optional<DropTarget>();
  if (!value->is_array() || value->size() != 2) return std::nullopt;
  DropTarget point{};
  for (std::size_t i = 0; i < 2; ++i) {
    // is_number accepts integers and floats alike, so [0, 1] reads as 0.0 and 1.0; the 0..1 range
    // is checked later by serve_request in data_worker.cpp.
    if (!(*value)[i].is_number()) return std::nullopt;
    point[i] = (*value)[i].get<double>();
  }
  return std::optional<DropTarget>(point);
}

std::optional<Request> request_of(const Json& value, std::string_view kind) {
  if (kind == "copy") {
    // cut must be present and pass json_bool; when it is missing, the null pointer gives nothing,
    // as a wrong type does.
    if (!base::members_within(value, {"kind", "cut"})) return std::nullopt;
    const Json* cut = base::find_member(value, "cut");
    auto flag = cut ? base::json_bool(*cut) : std::nullopt;
    if (!flag) return std::nullopt;
    return CopyRequest{*flag};
  }
  if (kind == "text") {
    auto bytes = bytes_member(value);
    if (!bytes) return std::nullopt;
    return TextRequest{*bytes};
  }
  if (kind == "files") {
    // target may be left out, since target_of reads absence as no target, but items must be
    // present and valid.
    if (!base::members_within(value, {"kind", "items", "target"})) return std::nullopt;
    auto items = items_of(base::find_member(value, "items"));
    auto target = target_of(base::find_member(value, "target"));
    if (!items || !target) return std::nullopt;
    return FilesRequest{std::move(*items), *target};
  }
  return std::nullopt;
}

std::optional<Reply> reply_of(const Json& value, std::string_view kind) {
  // The unit replies ignore whatever else they carry.
  if (kind == "ready") return ReadyReply{};
  if (kind == "done") return DoneReply{};
  if (kind == "error") return ErrorReply{};
  // The text reply uses the same bytes_member check as the text request, so both directions accept
  // the same shape.
  if (kind == "text") {
    auto bytes = bytes_member(value);
    if (!bytes) return std::nullopt;
    return TextReply{*bytes};
  }
  if (kind == "files") {
    if (!base::members_within(value, {"kind", "items"})) return std::nullopt;
    auto items = items_of(base::find_member(value, "items"));
    if (!items) return std::nullopt;
    return FilesReply{std::move(*items)};
  }
  return std::nullopt;
}

// Every failure point gives the same sentence, so a caller cannot tell a syntax error from an
// unknown kind or a bad member.
template <class Message, class Decode>
Result<Message> decode(std::string_view text, Decode decode_kind) {
  auto value = parse_frame(text);
  if (!value) return error_from_static(invalid_metadata_sentence);
  auto kind = kind_of(*value);
  if (!kind) return error_from_static(invalid_metadata_sentence);
  auto message = decode_kind(*value, *kind);
  if (!message) return error_from_static(invalid_metadata_sentence);
  return std::move(*message);
}

Result<std::string> read_frame_text(const platform::TcpSocket& socket) {
  std::array<std::uint8_t, 4> prefix{};
  if (!socket.read_exact(std::span<std::uint8_t>(prefix))) {
    return error_from_static(transfer_interrupted_sentence);
  }
  // Big-endian: prefix bytes 00 00 01 00 give a length of 256.
  const std::uint32_t length = (std::uint32_t{prefix[0]} << 24) |
                               (std::uint32_t{prefix[1]} << 16) |
                               (std::uint32_t{prefix[2]} << 8) | std::uint32_t{prefix[3]};
  // Checked before the string is sized, so an announced length above the bound never causes an
  // allocation.
  if (length == 0 || length > max_frame_length) return error_from_static(frame_bounds_sentence);
  std::string text(length, '\0');
  // A false return from read_exact, including a stream that ends after the prefix, maps to the
  // interrupted sentence rather than a short text.
  if (!socket.read_exact(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()),
                                                 text.size()))) {
    return error_from_static(transfer_interrupted_sentence);
  }
  return text;
}

Result<void> write_frame_text(const platform::TcpSocket& socket,
                              const std::optional<std::string>& text) {
  // An encoder that produced nothing, because of a non-UTF-8 name or a non-finite point, is
  // reported as interrupted, and nothing is written.
  if (!text) return error_from_static(transfer_interrupted_sentence);
  // The encoders always write at least the kind, so length 0 cannot come from them; the check
  // matches the reader, which refuses length 0.
  if (text->empty() || text->size() > max_frame_length) {
    return error_from_static(frame_bounds_sentence);
  }
  // Exact, because the size was just bounded by max_frame_length.
  const auto length = static_cast<std::uint32_t>(text->size());
  const std::array<std::uint8_t, 4> prefix{
      static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
      static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  if (!socket.write_all(std::span<const std::uint8_t>(prefix)) ||
      !socket.write_all(std::span<const std::uint8_t>(
          reinterpret_cast<const std::uint8_t*>(text->data()), text->size()))) {
    return error_from_static(transfer_interrupted_sentence);
  }
  return {};
}

}  // namespace

std::optional<std::string> encode_request(const Request& request) {
  struct Writer {
    OrderedJson operator()(const CopyRequest& copy) const {
      OrderedJson out = tagged("copy");
      out["cut"] = copy.cut;
      return out;
    }
    OrderedJson operator()(const TextRequest& text) const {
      return tagged_bytes("text", text.bytes);
    }
    OrderedJson operator()(const FilesRequest& files) const {
      OrderedJson out = tagged_items("files", files.items);
      if (files.target) {
        // A two-number array, the form target_of reads back.
        out["target"] = OrderedJson::array({(*files.target)[0], (*files.target)[1]});
      } else {
        // An explicit null rather than an omitted member; target_of reads both the same way.
        out["target"] = nullptr;
      }
      return out;
    }
  };
  // Checked before visiting because nlohmann dumps NaN and infinity as null, which would produce a
  // frame the reader refuses as malformed.
  if (const auto* files = std::get_if<FilesRequest>(&request); files && files->target) {
    if (!std::isfinite((*files->target)[0]) || !std::isfinite((*files->target)[1])) {
      return std::nullopt;
    }
  }
  return dump(std::visit(Writer{}, request));
}

std::optional<std::string> encode_reply(const Reply& reply) {
  struct Writer {
    OrderedJson operator()(const ReadyReply&) const { return tagged("ready"); }
    OrderedJson operator()(const DoneReply&) const { return tagged("done"); }
    OrderedJson operator()(const ErrorReply&) const { return tagged("error"); }
    OrderedJson operator()(const TextReply& text) const {
      return tagged_bytes("text", text.bytes);
    }
    OrderedJson operator()(const FilesReply& files) const {
      return tagged_items("files", files.items);
    }
  };
  // A non-UTF-8 file name in a FilesReply is the failure that dump can report here.
  return dump(std::visit(Writer{}, reply));
}

Result<Request> decode_request(std::string_view text) {
  return decode<Request>(text, request_of);
}

Result<Reply> decode_reply(std::string_view text) { return decode<Reply>(text, reply_of); }

Result<Request> read_request_frame(const platform::TcpSocket& socket) {
  auto text = read_frame_text(socket);
  // A frame-level failure passes through unchanged; only a frame that was read whole reaches the
  // decoder.
  if (!text) return std::unexpected(std::move(text.error()));
  return decode_request(*text);
}

Result<Reply> read_reply_frame(const platform::TcpSocket& socket) {
  auto text = read_frame_text(socket);
  if (!text) return std::unexpected(std::move(text.error()));
  return decode_reply(*text);
}

Result<void> write_request_frame(const platform::TcpSocket& socket, const Request& request) {
  return write_frame_text(socket, encode_request(request));
}

Result<void> write_reply_frame(const platform::TcpSocket& socket, const Reply& reply) {
  return write_frame_text(socket, encode_reply(reply));
}

namespace {

template <class Expected>
Result<void> expect_reply(const platform::TcpSocket& socket, std::string_view other) {
  auto reply = read_reply_frame(socket);
  if (!reply) return std::unexpected(std::move(reply.error()));
  // A well-formed reply of another kind, ErrorReply included, gets the caller's sentence rather
  // than the invalid-metadata sentence.
  if (!std::holds_alternative<Expected>(*reply)) return error_from_static(other);
  return {};
}

}  // namespace

Result<void> expect_reply_ready(const platform::TcpSocket& socket) {
  return expect_reply<ReadyReply>(socket, not_accepted_sentence);
}

Result<void> expect_reply_done(const platform::TcpSocket& socket) {
  return expect_reply<DoneReply>(socket, not_confirmed_sentence);
}

}  // namespace kivo::transfer
