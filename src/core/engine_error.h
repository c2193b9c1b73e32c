// Classification of the USB/IP client's error output: the reason code for the journal, the
// user's Portuguese text and, for failures the client reports with a Windows error message,
// that error's number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/fixed_text.h"

namespace kivo::core {

struct EngineError {
  FixedText reason;
  std::string user_text;
  std::optional<std::uint32_t> windows_error;
};

// Never fails: output that is not valid UTF-8, does not start with "error: " (after surrounding
// whitespace) or carries no recognised message gives reason "engine_rejected" and its default
// text.
EngineError map_engine_error(std::string_view standard_error);

}  // namespace kivo::core
