// The command-line switches. A switch is recognised only as a whole argument equal to its text,
// in any position (the program path included): no prefixes, no "=value" forms, letter case
// significant.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::app {

inline constexpr std::string_view kDiagnoseUpdateSwitch = "--diagnose-update";
inline constexpr std::string_view kDiagnoseReportSwitch = "--diagnose-report";
inline constexpr std::string_view kDiagnoseSwitch = "--diagnose";
inline constexpr std::string_view kElevatedSwitch = "--kivo-elevated";
inline constexpr std::string_view kResidentSwitch = "--resident";
inline constexpr std::string_view kRemoveSavedAccessSwitch = "--remove-saved-access";

bool has_switch(std::span<const std::string> args, std::string_view text);

// The diagnostic mode the arguments ask for; when several are given "--diagnose-update" wins
// over "--diagnose-report", which wins over "--diagnose".
enum class DiagnosticMode { none, update, report, environment };
DiagnosticMode diagnostic_mode(std::span<const std::string> args);

bool has_remove_saved_access_switch(std::span<const std::string> args);
bool has_resident_switch(std::span<const std::string> args);

// The process's arguments as texts, the program path first.
std::vector<std::string> arguments_of(int argc, const char* const* argv);

}  // namespace kivo::app
