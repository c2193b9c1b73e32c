// A text that may be absent, as the pages read it: the text, or null.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kivo::usb {

inline nlohmann::ordered_json optional_json_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace kivo::usb
