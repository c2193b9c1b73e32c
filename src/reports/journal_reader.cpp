/*
 * Builds the diagnostics report from the local journal. read_journal_files joins the previous and
 * current journal files while holding the journal lock. journal_document then splits that text
 * into lines, keeps this edition's JSON objects whose stage and outcome are short words, and
 * stores the latest events and non-ok outcomes in bounded rings before writing the nine-member
 * document as text. build_diagnostics_report parses that text back and adds the USB and remote
 * summaries.
 */
#include "reports/journal_reader.h"

#include <deque>
#include <optional>

#include "base/text.h"
#include "core/journal.h"
#include "kivo/build_config.h"
#include "platform/append_file.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/protected_files.h"
#include "reports/report_text.h"

namespace kivo::reports {
namespace {

using nlohmann::json;

constexpr std::string_view kCannotRead = "Não foi possível ler o diagnóstico local.";
constexpr std::string_view kCannotPrepare = "Não foi possível preparar o diagnóstico.";
constexpr std::string_view kCannotOrganise = "Não foi possível organizar o diagnóstico.";

// 1 to 80 bytes of ASCII letters, digits, "." and "_".
bool is_short_word(const json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  // Empty or over-long values fail before the per-character scan; a multi-byte UTF-8 character
  // fails because its bytes fall outside the ASCII ranges.
  if (text.empty() || text.size() > 80) return false;
  for (const char c : text) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '.' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

// Appends the first kJournalReadLimit bytes of the file, then "\n"; a missing file adds nothing.
// Read inside the folder the writer uses, without following a link or waiting on a FIFO.
Result<void> append_journal_file(const platform::UniqueFd& folder, std::string_view name,
                                 std::string& buffer) {
  auto bytes = platform::read_file_start(folder, name, kJournalReadLimit);
  if (!bytes) return error_from_static(kCannotRead);
  // The read succeeded but found no file, and a missing journal file is not an error.
  if (!*bytes) return {};
  buffer += base::utf8_lossy(**bytes);
  // The newline stops a last line cut off by the read limit from joining the other file's first
  // line.
  buffer += '\n';
  return {};
}

Result<std::string> read_journal_files() {
  std::string buffer;
  const auto path = core::diagnostics_journal_path();
  if (!path) return buffer;
  // The lock lives until the function returns, so both files are read while it is held.
  const core::JournalLock lock;
  // Reading makes nothing: without the folder there is no journal yet.
  const auto state = platform::item_state(path->parent_path());
  // Only a folder known to be missing yields an empty journal; when its state cannot be read,
  // opening the folder decides.
  if (state && *state == platform::ItemState::missing) return buffer;
  const auto folder = core::open_journal_folder();
  if (!folder) return error_from_static(kCannotRead);
  for (const std::string_view name :
       {core::previous_journal_file_name, core::journal_file_name}) {
    if (auto ok = append_journal_file(*folder, name, buffer); !ok) return std::unexpected(ok.error());
  }
  return buffer;
}

bool of_this_edition(const json& line, std::string_view edition, std::uint64_t pid) {
  // A string role decides on its own, even when it differs; the pid is compared only for lines
  // without one, so pid 7 matches a role-less line with pid 7.
  if (const auto role = line.find("role"); role != line.end() && role->is_string()) {
    return role->get_ref<const std::string&>() == edition;
  }
  const auto writer = line.find("pid");
  return writer != line.end() && writer->is_number_unsigned() &&
         writer->get<std::uint64_t>() == pid;
}

json report_event(const json& line) {
  json event = {{"stage", line.at("stage")}, {"outcome", line.at("outcome")}};
  for (const char* key : {"time", "pid", "durationMs", "exitCode", "count"}) {
    // Only integer values are copied, so a time of 1.5 or "12" is dropped rather than passed on.
    if (const auto value = line.find(key); value != line.end() && value->is_number_integer()) {
      event[key] = *value;
    }
  }
  for (const char* key : {"version", "reasonCode"}) {
    if (const auto value = line.find(key); value != line.end() && is_short_word(*value)) {
      event[key] = *value;
    }
  }
  return event;
}

void push_bounded(std::deque<json>& ring, json event, std::size_t limit, bool& truncated) {
  ring.push_back(std::move(event));
  // With a limit of 200, the 201st push drops the oldest event and marks the log truncated.
  if (ring.size() > limit) {
    ring.pop_front();
    truncated = true;
  }
}

std::uint64_t own_process_id() {
  const auto* processes = platform::current().processes;
  return processes == nullptr ? 0 : processes->process_id();
}

std::int64_t unix_now() {
  const auto* clock = platform::current().clock;
  return clock == nullptr ? base::system_clock().unix_seconds() : clock->unix_seconds();
}

}  // namespace

Result<std::string> read_diagnostics_journal(std::string_view edition) {
  auto buffer = read_journal_files();
  if (!buffer) return std::unexpected(std::move(buffer.error()));
  return journal_document(*buffer, edition, own_process_id(), unix_now());
}

Result<std::string> journal_document(std::string_view journal_text, std::string_view edition,
                                     std::uint64_t pid, std::int64_t created_at) {
  std::deque<json> events;
  std::deque<json> errors;
  bool truncated = false;
  std::string_view rest = journal_text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const auto piece = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    const auto line = json::parse(piece, nullptr, false);
    if (line.is_discarded() || !line.is_object() || !of_this_edition(line, edition, pid)) continue;
    const auto stage = line.find("stage");
    const auto outcome = line.find("outcome");
    if (stage == line.end() || outcome == line.end() || !is_short_word(*stage) ||
        !is_short_word(*outcome)) {
      continue;
    }
    json event = report_event(line);
    // The event is copied into errors and then moved into events, so a non-ok step appears in
    // both; overflow in either ring sets truncated.
    if (outcome->get_ref<const std::string&>() != "ok") {
      push_bounded(errors, event, kReportErrors, truncated);
    }
    push_bounded(events, std::move(event), kReportEvents, truncated);
  }

  json document = {{"format", "kivo-diagnostic-1"},
                   {"version", build::app_version},
                   {"role", edition},
                   {"platform", "windows"},
                   {"architecture", "x86_64"},
                   {"createdAtUnix", created_at},
                   {"recentErrors", json::array()},
                   {"events", json::array()},
                   {"logTruncated", truncated}};
  for (auto& event : errors) document["recentErrors"].push_back(std::move(event));
  for (auto& event : events) document["events"].push_back(std::move(event));
  auto text = write_report_text(document);
  if (!text) return error_from_static(kCannotPrepare);
  return std::move(*text);
}

Result<std::string> build_diagnostics_report(std::string_view edition,
                                             const nlohmann::json& remote_summary,
                                             const UsbSummarySource& usb_summary) {
  auto base_text = read_diagnostics_journal(edition);
  if (!base_text) return base_text;
  auto document = json::parse(*base_text, nullptr, false);
  // The base text is parsed back so members can be added; text that is not a JSON object fails.
  if (document.is_discarded() || !document.is_object()) return error_from_static(kCannotOrganise);
  std::optional<json> usb;
  if (usb_summary) {
    if (auto summary = usb_summary()) usb = std::move(*summary);
  }
  // A missing source and a failed summary both give the placeholder status, and the failure's
  // sentence is dropped.
  document["usbSummary"] = usb ? std::move(*usb) : json{{"status", "diagnostic_summary_unavailable"}};
  document["remoteSummary"] = remote_summary;
  auto text = write_report_text(document);
  if (!text) return error_from_static(kCannotOrganise);
  return std::move(*text);
}

}  // namespace kivo::reports
