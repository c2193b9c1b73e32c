// The data channel's frame readers on any bytes: the bytes arrive on a real stream and are read
// as frames until the stream fails, both as requests and as replies; the text alone is decoded
// as well, and whatever is read is written again and must read back the same.
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <thread>

#include "platform/tcp.h"
#include "platform/unique_fd.h"
#include "transfer/data_messages.h"

using namespace kivo;

namespace {

template <class Read>
void read_stream(std::span<const std::uint8_t> bytes, Read read) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
  platform::TcpSocket reader{platform::UniqueFd(fds[0])};
  platform::TcpSocket writer{platform::UniqueFd(fds[1])};
  std::thread feed([&] {
    (void)writer.write_all(bytes);
    writer.shutdown_both();
  });
  while (read(reader)) {
  }
  reader.shutdown_both();  // a refused length leaves bytes the writer may still be pushing
  feed.join();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto request = transfer::decode_request(text)) {
    const auto again = transfer::encode_request(*request);
    // A read target is finite and the names are UTF-8, so everything read can be written.
    if (!again) std::abort();
    const auto back = transfer::decode_request(*again);
    if (!back || !(*back == *request)) std::abort();
  }
  if (const auto reply = transfer::decode_reply(text)) {
    const auto again = transfer::encode_reply(*reply);
    if (!again) std::abort();
    const auto back = transfer::decode_reply(*again);
    if (!back || !(*back == *reply)) std::abort();
  }
  const std::span<const std::uint8_t> bytes(data, size);
  read_stream(bytes, [](const platform::TcpSocket& s) {
    return transfer::read_request_frame(s).has_value();
  });
  read_stream(bytes, [](const platform::TcpSocket& s) {
    return transfer::read_reply_frame(s).has_value();
  });
  return 0;
}
