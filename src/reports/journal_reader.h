// The diagnostics report of the running edition: the latest steps of the local journal (both
// files, lines of this edition only, a fixed set of short members), the latest of them whose
// outcome was not "ok", and the USB and remote summaries. Every call reads the files anew.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace kivo::reports {

inline constexpr std::size_t kJournalReadLimit = 532480;
inline constexpr std::size_t kReportEvents = 200;
inline constexpr std::size_t kReportErrors = 40;

// The USB components' summary as a JSON object, or a failure (whose sentence is dropped).
using UsbSummarySource = std::function<Result<nlohmann::json>()>;

// The base document (nine members) as text. Blocking file input.
Result<std::string> read_diagnostics_journal(std::string_view edition);

// The base document of journal text (both files' lines), as read_diagnostics_journal builds it
// for the process pid at created_at (Unix seconds).
Result<std::string> journal_document(std::string_view journal_text, std::string_view edition,
                                     std::uint64_t pid, std::int64_t created_at);

// The full report: the base document with usbSummary and the caller's remoteSummary. Blocking:
// the USB summary may take seconds.
Result<std::string> build_diagnostics_report(std::string_view edition,
                                             const nlohmann::json& remote_summary,
                                             const UsbSummarySource& usb_summary);

}  // namespace kivo::reports
