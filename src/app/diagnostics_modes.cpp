/*
 * Runs the command-line diagnostic modes. The update mode prints the serialized update status, and
 * the report mode prints a diagnostics report or its error sentence. The environment mode prints
 * an indented document of the environment, USB devices, journal path and USB/IP environment. Both
 * streams are flushed after any mode, none included.
 */
#include "app/diagnostics_modes.h"

#include <future>

#include "app/environment.h"
#include "base/tasks.h"
#include "core/journal.h"

namespace kivo::app {
namespace {

// nlohmann::json keeps object keys in a std::map: ascending byte order at every level.
nlohmann::json sorted(const nlohmann::ordered_json& value) {
  // Dumping and reparsing converts the ordered JSON into nlohmann::json, so the environment prints
  // in key order, not insertion order.
  return nlohmann::json::parse(value.dump());
}

void print_update_status(std::string_view edition, const DiagnosticSources& sources,
                         std::ostream& out) {
  update::UpdateStatus status;
  if (sources.check_update) {
    // A fresh state of its own, checked on the runtime while this thread waits.
    base::TaskPool runtime(1);
    // get blocks this thread until the task ends, which keeps the by-reference capture of sources
    // valid. Without check_update, the default status is printed.
    status = runtime
                 .submit([&sources, edition] {
                   update::UpdateState state;
                   return sources.check_update(state, edition);
                 })
                 .get();
  }
  out << update::serialize_update_status(status) << '\n';
}

void print_report(std::string_view edition, const DiagnosticSources& sources, std::ostream& out,
                  std::ostream& err) {
  // No live session exists in this mode, so the summary reports state unavailable with the edition
  // as role.
  const nlohmann::json summary = {{"state", "unavailable"}, {"role", std::string(edition)}};
  const auto report = sources.diagnostics_report(edition, summary);
  if (report) {
    out << *report << '\n';
  } else {
    err << report.error().sentence() << '\n';
  }
}

}  // namespace

nlohmann::json diagnose_document(const DiagnosticSources& sources) {
  nlohmann::json document;
  document["environment"] = sorted(get_environment());
  auto devices = sources.list_usb_devices();
  // A failed device listing ends the document early: it keeps environment and error but has no
  // devices, journal path or usbip.
  if (!devices) {
    document["error"] = devices.error().sentence();
    return document;
  }
  document["devices"] = std::move(*devices);
  const auto journal = core::diagnostics_journal_path();
  document["diagnosticsLogPath"] = journal ? nlohmann::json(journal->string()) : nullptr;
  document["usbip"] = sources.usbip_environment();
  return document;
}

void run_diagnostic_mode(DiagnosticMode mode, std::string_view edition,
                         const DiagnosticSources& sources, std::ostream& out, std::ostream& err) {
  switch (mode) {
    case DiagnosticMode::update:
      print_update_status(edition, sources, out);
      break;
    case DiagnosticMode::report:
      print_report(edition, sources, out, err);
      break;
    case DiagnosticMode::environment:
      // Two-space indent, non-ASCII left unescaped, and invalid UTF-8 replaced instead of making
      // dump throw.
      out << diagnose_document(sources).dump(2, ' ', false, nlohmann::json::error_handler_t::replace)
          << '\n';
      break;
    case DiagnosticMode::none:
      break;
  }
  out.flush();
  err.flush();
}

}  // namespace kivo::app
