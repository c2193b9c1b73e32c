// The diagnostics upload: a sanitised copy of the report (the runtime diagnostic) in which every
// member comes from an allow-list, kept within a size limit by dropping the oldest events, sent
// Base64-encoded inside a small upload record; and the site's receipt, whose report reference
// goes back to the page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace kivo::reports {

inline constexpr std::size_t kRuntimeDiagnosticLimit = 131072;

// The sanitised form of one report event, or nothing when it is dropped.
std::optional<nlohmann::json> sanitize_diagnostic_event(const nlohmann::json& event);

// The filtered summaries of the runtime diagnostic.
nlohmann::json filter_usb_summary(const nlohmann::json& source);
nlohmann::json filter_remote_summary(const nlohmann::json& source);

// The DiagnosticsUpload record for the report text; size_limit bounds the runtime diagnostic.
Result<nlohmann::json> build_diagnostics_upload(std::string_view edition,
                                                std::string_view report_text,
                                                std::size_t size_limit = kRuntimeDiagnosticLimit);

// The 32-digit report reference of a 47-byte receipt {"reportId":"<32 lower-case hex>"}.
Result<std::string> parse_report_receipt(std::span<const std::uint8_t> body);

}  // namespace kivo::reports
