/*
 * Builds the diagnostics report from a ReportSources and either replies it as one JSON string or
 * uploads it and replies the receipt the site returns. Both commands go through build_or_lost,
 * which turns an exception from either source callback into a fixed sentence. Uploads are
 * serialised by one process-wide atomic flag that UploadFlight takes on construction and gives
 * back in its destructor. post_upload screens the reply head before any body is read, so only a
 * 201 reply with a body of at most kReceiptSize bytes reaches parse_report_receipt.
 */
#include "commands/reports_commands.h"

#include <atomic>
#include <exception>

#include "core/checked_body.h"
#include "kivo/build_config.h"
#include "reports/upload.h"

namespace kivo::reports {
namespace {

constexpr std::string_view kReportLost = "A leitura do diagnóstico foi interrompida.";
constexpr std::string_view kUploadReportLost = "A leitura do relatório foi interrompida.";
constexpr std::string_view kUploadRunning = "O relatório já está sendo enviado. Aguarde.";
constexpr std::string_view kCannotBuildClient = "Não foi possível preparar o envio do relatório.";
constexpr std::string_view kCannotSend =
    "Não foi possível enviar o relatório. Verifique a conexão e tente novamente.";
constexpr std::string_view kNotConfirmed = "O servidor não confirmou o relatório. Tente novamente.";
constexpr std::string_view kInterrupted = "O envio do relatório foi interrompido. Tente novamente.";
constexpr std::string_view kReplyTooLong = "Resposta de diagnóstico inválida. Tente novamente.";
// The body cap handed to the sink. The head check also compares a declared content-length with the
// literal "47", so the two must change together.
constexpr std::size_t kReceiptSize = 47;

// False while no upload runs. Only UploadFlight writes it.
std::atomic<bool> upload_in_flight{false};

// Holds the upload-in-flight flag for one upload; it goes back however the upload ends, an
// exception or an abandoned task included.
class UploadFlight {
 public:
  UploadFlight() {
    bool idle = false;
    // Sets the flag only if it was false. A second flight finds it true, keeps held_ false, and
    // its destructor leaves the first upload's flag alone.
    held_ = upload_in_flight.compare_exchange_strong(idle, true);
  }
  UploadFlight(const UploadFlight&) = delete;
  UploadFlight& operator=(const UploadFlight&) = delete;
  ~UploadFlight() {
    if (held_) upload_in_flight.store(false);
  }
  bool held() const { return held_; }

 private:
  bool held_ = false;
};

// The report, or the given sentence when its builder was lost.
Result<std::string> build_or_lost(const ReportSources& sources, std::string_view lost) {
  try {
    // A missing remote_summary gives an empty object rather than an error. An error returned
    // inside the builder's Result passes through unchanged; only a thrown exception becomes
    // `lost`.
    const nlohmann::json summary = sources.remote_summary ? sources.remote_summary() : nlohmann::json::object();
    return sources.build_report(sources.edition, summary);
  } catch (const std::exception&) {
    return error_from_static(lost);
  }
}

Result<std::string> post_upload(const nlohmann::json& upload, const UploadSettings& settings) {
  const auto client = core::HttpsClient::create(settings.client);
  // Failing to create the client ends the upload before any request is formed.
  if (!client) return error_from_static(kCannotBuildClient);
  core::HttpRequest request(core::HttpMethod::post, settings.site_origin + "/kivo/diagnostico");
  request.json_body(upload);
  // Status 201, and when a length is declared, the receipt's.
  core::CheckedBodySink sink(kReceiptSize, [](const core::HttpResponseHead& head) {
    const auto* length = head.find("content-length");
    return head.status == 201 && (length == nullptr || *length == "47");
  });
  const auto outcome = (*client)->send(request, sink);
  // Checked in this order: the head refused by the check above, a body over kReceiptSize, a
  // transport failure (interrupted if a head had arrived, otherwise not sent), and finally a send
  // that stopped early.
  if (sink.refused) return error_from_static(kNotConfirmed);
  if (sink.over_limit) return error_from_static(kReplyTooLong);
  if (!outcome) return error_from_static(sink.head_seen ? kInterrupted : kCannotSend);
  if (outcome->stopped) return error_from_static(kInterrupted);
  return parse_report_receipt(sink.body);
}

}  // namespace

ReportSources report_sources(std::string edition, std::function<nlohmann::json()> remote_summary,
                             UsbSummarySource usb_summary) {
  ReportSources sources;
  sources.edition = std::move(edition);
  sources.remote_summary = std::move(remote_summary);
  // The USB source moves into the builder, so every report built from these sources reads the same
  // source. The edition word and summary are given at each call.
  sources.build_report = [usb = std::move(usb_summary)](std::string_view word,
                                                        const nlohmann::json& summary) {
    return build_diagnostics_report(word, summary, usb);
  };
  return sources;
}

UploadSettings default_upload_settings() {
  // The size limit comes from kRuntimeDiagnosticLimit, not from the struct's default member value.
  return {build::site_url, core::site_client_settings(core::SiteClientKind::diagnostics_upload),
          kRuntimeDiagnosticLimit};
}

Result<nlohmann::ordered_json> get_diagnostics_report(const ReportSources& sources) {
  auto report = build_or_lost(sources, kReportLost);
  if (!report) return std::unexpected(std::move(report.error()));
  return nlohmann::ordered_json(std::move(*report));
}

Result<nlohmann::ordered_json> send_diagnostics_report(const ReportSources& sources,
                                                       const UploadSettings& settings) {
  // Taken before the report is built, so a concurrent call is refused without doing any work. The
  // flag stays set until this function returns by any path.
  const UploadFlight flight;
  if (!flight.held()) return error_from_static(kUploadRunning);
  auto report = build_or_lost(sources, kUploadReportLost);
  if (!report) return std::unexpected(std::move(report.error()));
  // The upload is shaped from the report under settings.size_limit. Its own error, such as a
  // report that is too large, is replied as is.
  auto upload = build_diagnostics_upload(sources.edition, *report, settings.size_limit);
  if (!upload) return std::unexpected(std::move(upload.error()));
  auto reference = post_upload(*upload, settings);
  if (!reference) return std::unexpected(std::move(reference.error()));
  return nlohmann::ordered_json(std::move(*reference));
}

}  // namespace kivo::reports
