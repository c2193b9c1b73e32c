/*
 * Recognises command-line switches by exact whole-argument equality and turns argv into a list of
 * texts.
 */
#include "app/switches.h"

#include <algorithm>

namespace kivo::app {

bool has_switch(std::span<const std::string> args, std::string_view text) {
  return std::ranges::any_of(args, [text](const std::string& arg) { return arg == text; });
}

DiagnosticMode diagnostic_mode(std::span<const std::string> args) {
  // The checks run in this order, which is what makes "--diagnose-update" win over the other two.
  if (has_switch(args, kDiagnoseUpdateSwitch)) return DiagnosticMode::update;
  if (has_switch(args, kDiagnoseReportSwitch)) return DiagnosticMode::report;
  if (has_switch(args, kDiagnoseSwitch)) return DiagnosticMode::environment;
  return DiagnosticMode::none;
}

bool has_remove_saved_access_switch(std::span<const std::string> args) {
  return has_switch(args, kRemoveSavedAccessSwitch);
}

bool has_resident_switch(std::span<const std::string> args) {
  return has_switch(args, kResidentSwitch);
}

std::vector<std::string> arguments_of(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    // Null entries in argv are skipped, so the result can be shorter than argc.
    if (argv[i] != nullptr) args.emplace_back(argv[i]);
  }
  return args;
}

}  // namespace kivo::app
