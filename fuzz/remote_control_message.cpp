// The control channel's body readers on any bytes, in both directions: what is read is range
// checked and written again, and the written form must read back as the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "remote/control_messages.h"
#include "remote/input_validation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivo::remote;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto request = read_control_request(text)) {
    if (const auto* input = std::get_if<ControlInput>(&request->message)) {
      (void)validate_input_event(input->event);
    }
    if (const auto body = control_request_body(*request)) {
      const auto again = read_control_request(*body);
      // NaN never reaches here: JSON numbers are finite.
      if (!again || !(*again == *request)) std::abort();
    }
  }
  if (const auto reply = read_control_reply(text)) {
    if (const auto body = control_reply_body(*reply)) {
      const auto again = read_control_reply(*body);
      if (!again || !(*again == *reply)) std::abort();
    }
  }
  return 0;
}
