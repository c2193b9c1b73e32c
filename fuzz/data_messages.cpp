// The data channel's frame readers on any bytes: the bytes wait on a connection and are read as
// frames until the stream fails, once as requests and once as replies; the text alone is decoded
// as well. Whatever is read, from a frame or from the bare text, is written again and must read
// back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "support/fuzz_stream.h"
#include "transfer/data_messages.h"

using namespace kivo;

namespace {

// A read target is finite and the names are UTF-8, so everything read can be written.
void check_request(const transfer::Request& request) {
  const auto again = transfer::encode_request(request);
  if (!again) std::abort();
  const auto back = transfer::decode_request(*again);
  if (!back || !(*back == request)) std::abort();
}

void check_reply(const transfer::Reply& reply) {
  const auto again = transfer::encode_reply(reply);
  if (!again) std::abort();
  const auto back = transfer::decode_reply(*again);
  if (!back || !(*back == reply)) std::abort();
}

// Frames until the first failure; each one read is checked.
template <class Read, class Check>
void read_frames(std::span<const std::uint8_t> bytes, Read read, Check check) {
  const auto stream = fuzz::hold_stream(bytes);
  if (!stream) return;
  for (;;) {
    const auto message = read(stream->reader);
    if (!message) return;
    check(*message);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto request = transfer::decode_request(text)) check_request(*request);
  if (const auto reply = transfer::decode_reply(text)) check_reply(*reply);
  const std::span<const std::uint8_t> bytes(data, size);
  read_frames(bytes, transfer::read_request_frame, check_request);
  read_frames(bytes, transfer::read_reply_frame, check_reply);
  return 0;
}
