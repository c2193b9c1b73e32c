// The text form of the diagnostics documents: UTF-8 JSON indented with two spaces, members in
// ascending byte order of their keys at every level, no line end after the closing brace.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kivo::reports {

// Nothing when the value cannot be written (a text that is not UTF-8).
std::optional<std::string> write_report_text(const nlohmann::json& document);

}  // namespace kivo::reports
