// The reports area's page commands: get_diagnostics_report replies the report text as one JSON
// string; send_diagnostics_report uploads its sanitised copy and replies the report reference.
// Both run for a signed-in technician only in the technician edition.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "core/https_client.h"
#include "reports/journal_reader.h"

namespace kivo::reports {

// Where a command gets the report; the remote-desktop and USB areas provide the summaries where
// the command table builds the call.
struct ReportSources {
  std::string edition;
  // The remote summary, computed on the command's own task.
  std::function<nlohmann::json()> remote_summary;
  // Builds the full report from the edition word and the remote summary (blocking). A builder
  // that ends by an exception is a lost report.
  std::function<Result<std::string>(std::string_view edition, const nlohmann::json& summary)>
      build_report;
};

// The report builder over a USB summary source.
ReportSources report_sources(std::string edition, std::function<nlohmann::json()> remote_summary,
                             UsbSummarySource usb_summary);

struct UploadSettings {
  // The web site's configured address, port included.
  std::string site_origin;
  // Public roots, the system proxy, connect 5 s, total 20 s, no User-Agent.
  core::ClientSettings client;
  std::size_t size_limit = 131072;
};

// The build's web site and the diagnostics upload client.
UploadSettings default_upload_settings();

Result<nlohmann::ordered_json> get_diagnostics_report(const ReportSources& sources);

// One upload at a time in the whole process: a second call while one runs is refused at once.
Result<nlohmann::ordered_json> send_diagnostics_report(
    const ReportSources& sources, const UploadSettings& settings = default_upload_settings());

}  // namespace kivo::reports
