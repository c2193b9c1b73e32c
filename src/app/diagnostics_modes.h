// The three diagnostic command-line modes. Each prints its answer and the program ends, before
// elevation, the single-instance rule and any window: "--diagnose-update" the update status,
// "--diagnose-report" the diagnostics report, "--diagnose" this computer's environment with its
// USB devices, USB/IP components and journal path.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/switches.h"
#include "base/result.h"
#include "update/update_state.h"
#include "update/update_status.h"

namespace kivo::app {

// Where the modes get what they print; the areas that own each piece provide it.
struct DiagnosticSources {
  // Runs one update check to its end on a fresh state.
  std::function<update::UpdateStatus(update::UpdateState& state, std::string_view edition)>
      check_update;
  // The report text, given the edition word and the remote summary.
  std::function<Result<std::string>(std::string_view edition, const nlohmann::json& summary)>
      diagnostics_report;
  // The local USB devices as a JSON array.
  std::function<Result<nlohmann::json>()> list_usb_devices;
  // The USB/IP components' environment.
  std::function<nlohmann::json()> usbip_environment;
};

// The "--diagnose" object: {"devices", "diagnosticsLogPath", "environment", "usbip"}, or
// {"environment", "error"} when the devices cannot be listed (nothing else is computed then).
// Keys at every level in ascending byte order.
nlohmann::json diagnose_document(const DiagnosticSources& sources);

// Prints the mode's answer: JSON and a line break to `out`, or for a failed report its sentence
// and a line break to `err`. The mode must not be DiagnosticMode::none.
void run_diagnostic_mode(DiagnosticMode mode, std::string_view edition,
                         const DiagnosticSources& sources, std::ostream& out, std::ostream& err);

}  // namespace kivo::app
