// A USB/IP server's whole device-list reply as the technician reads it from the connection: the
// header, the device count and its limit, each record with its interfaces, and the 64 KiB bound
// of the reply.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <variant>
#include <vector>

#include "support/fuzz_stream.h"
#include "usb/remote_catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto stream = kivo::fuzz::hold_stream(std::span(data, size));
  if (!stream) return 0;
  // The bytes are all there and the stream ends after them: a reply cut short is a sentence,
  // never the deadline's passing.
  const auto read = kivo::usb::read_devlist_reply(
      stream->reader, std::chrono::steady_clock::now() + std::chrono::seconds(10));
  if (std::holds_alternative<kivo::usb::ReplyTimedOut>(read)) std::abort();
  // The rows' text for the pages, of the first few only: a list of many wide rows would
  // spend each input's time writing the same kind of text again.
  if (const auto* rows = std::get_if<std::vector<kivo::usb::RemoteDevice>>(&read)) {
    for (std::size_t i = 0; i < std::min<std::size_t>(rows->size(), 4); ++i) {
      (void)kivo::usb::remote_device_json((*rows)[i]).dump();
    }
  }
  return 0;
}
