/*
 * Turns a report's JSON text into the diagnostics upload record and reads the service's receipt
 * for it. build_diagnostics_upload parses the report and copies only allow-listed members into a
 * new runtime diagnostic. The USB and remote summaries go through their filters, and each event
 * goes through sanitize_diagnostic_event. It then writes the diagnostic with write_report_text and
 * drops the oldest events until the text fits the size limit, and Base64-encodes that text into a
 * record whose other members are fixed. parse_report_receipt accepts only one byte-exact receipt
 * shape.
 */
#include "reports/upload.h"

#include <algorithm>
#include <deque>

#include "base/base64.h"
#include "kivo/build_config.h"
#include "reports/report_text.h"
#include "reports/vocabulary.h"

namespace kivo::reports {
namespace {

using nlohmann::json;

constexpr std::string_view kBadEdition = "Aplicativo de diagnóstico inválido.";
constexpr std::string_view kCannotOrganise = "Não foi possível organizar o relatório.";
constexpr std::string_view kCannotPrepare = "Não foi possível preparar o relatório.";
constexpr std::string_view kTooLarge = "O relatório excedeu o limite permitido.";
constexpr std::string_view kNotConfirmed = "O servidor não confirmou o relatório. Tente novamente.";

// Gives a pointer into object, or nullptr for a non-object or an absent key, so callers can pass
// the result straight to is_text or unsigned_at_most. The pointer is valid only while object
// lives.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Exact byte comparison: a missing member, a non-string or a different text are all false.
bool is_text(const json* value, std::string_view expected) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

// Floating-point values fail is_number_integer and are rejected. Negative signed integers are
// rejected by the next line, while non-negative signed ones pass: -5 gives nothing, 1920 with max
// 1920 gives 1920, and 1921 gives nothing.
std::optional<std::uint64_t> unsigned_at_most(const json* value, std::uint64_t max) {
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (!value->is_number_unsigned() && value->get<std::int64_t>() < 0) return std::nullopt;
  const auto number = value->get<std::uint64_t>();
  if (number > max) return std::nullopt;
  return number;
}

// Three groups of 1 to 6 digits, no leading zero unless the group is "0".
bool is_release_version(std::string_view text) {
  int groups = 0;
  while (true) {
    const auto dot = text.find('.');
    const auto group = text.substr(0, dot);
    if (group.empty() || group.size() > 6 || (group.size() > 1 && group.front() == '0')) return false;
    for (const char c : group) {
      if (c < '0' || c > '9') return false;
    }
    ++groups;
    // The last group has no dot after it, so find gives npos and the loop ends after counting it.
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return groups == 3;
}

// Out of range or of the wrong type, the key is left out of out rather than clamped.
void copy_bounded(const json& source, json& out, std::string_view key, std::uint64_t max) {
  if (const auto value = unsigned_at_most(member(source, key), max)) out[std::string(key)] = *value;
}

void copy_boolean(const json& source, json& out, std::string_view key) {
  if (const auto* value = member(source, key); value != nullptr && value->is_boolean()) {
    out[std::string(key)] = *value;
  }
}

// The whole settings object is dropped unless mode is exactly "manual" or "auto". The numeric
// members are then optional and bounded each on its own, so {"mode":"auto","fps":60} gives just
// {"mode":"auto"}.
std::optional<json> filter_settings(const json* source) {
  if (source == nullptr) return std::nullopt;
  const auto* mode = member(*source, "mode");
  if (!is_text(mode, "manual") && !is_text(mode, "auto")) return std::nullopt;
  json out = {{"mode", *mode}};
  copy_bounded(*source, out, "width", 1920);
  copy_bounded(*source, out, "height", 1080);
  copy_bounded(*source, out, "fps", 30);
  copy_bounded(*source, out, "quality", 100);
  copy_bounded(*source, out, "bitrateKbps", 100000);
  return out;
}

// Invalid events are dropped first and then only the last limit valid ones are kept. With 250
// events of which 30 are invalid, 220 survive and the 20 oldest are popped, leaving 200. truncated
// depends on the raw array length and is only ever set here, never cleared, so an earlier true
// stays.
json sanitized_array(const json& report, std::string_view key, std::size_t limit, bool& truncated) {
  // A deque so that dropping from the front while trimming to limit is cheap.
  std::deque<json> kept;
  if (const auto* source = member(report, key); source != nullptr && source->is_array()) {
    if (source->size() > limit) truncated = true;
    for (const auto& event : *source) {
      if (auto sanitized = sanitize_diagnostic_event(event)) kept.push_back(std::move(*sanitized));
    }
  }
  while (kept.size() > limit) kept.pop_front();
  json out = json::array();
  for (auto& event : kept) out.push_back(std::move(event));
  return out;
}

// Only lower-case digits count: "A" to "F" are rejected.
bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

// An event is dropped only when its stage is missing, not a string or not a known stage, or its
// outcome is not a string. Every other member is optional or replaced by a fixed word.
std::optional<json> sanitize_diagnostic_event(const json& event) {
  const auto* stage = member(event, "stage");
  if (stage == nullptr || !stage->is_string() || !is_stage(stage->get_ref<const std::string&>())) {
    return std::nullopt;
  }
  const auto* outcome = member(event, "outcome");
  if (outcome == nullptr || !outcome->is_string()) return std::nullopt;
  json out;
  const auto& outcome_text = outcome->get_ref<const std::string&>();
  // An unknown outcome word is kept as "unclassified" rather than dropping the event.
  out["outcome"] = is_outcome_word(outcome_text) ? outcome_text : std::string("unclassified");
  std::string dotted = stage->get<std::string>();
  // Dots become underscores, so "a.b" is sent as "a_b"; the diagnostic announces this with
  // stageEncoding "dots_to_underscores".
  std::ranges::replace(dotted, '.', '_');
  out["stage"] = dotted;
  const auto* version = member(event, "version");
  out["version"] = version != nullptr && version->is_string() &&
                           is_release_version(version->get_ref<const std::string&>())
                       ? version->get<std::string>()
                       : std::string("unavailable");
  // These integers are copied unbounded and with their sign; non-integers are left out.
  for (const char* key : {"time", "durationMs", "exitCode", "count"}) {
    if (const auto* value = member(event, key); value != nullptr && value->is_number_integer()) {
      out[key] = *value;
    }
  }
  // A reason code outside the vocabulary is left out rather than replaced.
  if (const auto* reason = member(event, "reasonCode");
      reason != nullptr && reason->is_string() && is_reason_code(reason->get_ref<const std::string&>())) {
    out["reasonCode"] = *reason;
  }
  return out;
}

// Starts from an empty object so that a missing or non-object source still gives {}. Each member
// below is copied only when it passes its own check.
json filter_usb_summary(const json& source) {
  json out = json::object();
  for (const char* key : {"usbdkFilterPresent", "usbipdServiceRunning", "eventsAvailable",
                          "vhciPnpAvailable"}) {
    copy_boolean(source, out, key);
  }
  // The status member is kept only for this one word; any other status is left out.
  if (is_text(member(source, "status"), "diagnostic_summary_unavailable")) {
    out["status"] = "diagnostic_summary_unavailable";
  }
  if (const auto* codes = member(source, "vhciProblemCodes"); codes != nullptr && codes->is_array()) {
    json kept = json::array();
    for (const auto& code : *codes) {
      // The check comes before the push, so at most 16 codes are kept. Rejected entries do not
      // count toward the 16: [1, -2, 70000, 3] gives [1, 3].
      if (kept.size() == 16) break;
      if (const auto value = unsigned_at_most(&code, 65535)) kept.push_back(*value);
    }
    out["vhciProblemCodes"] = std::move(kept);
  }
  if (const auto* items = member(source, "recentServerErrors"); items != nullptr && items->is_array()) {
    json kept = json::array();
    for (const auto& item : *items) {
      if (kept.size() == 5) break;
      const auto* event_id = member(item, "eventId");
      const auto* reason = member(item, "reasonCode");
      // Only event 3 is kept, and only with one of the three reason words below. Anything else is
      // skipped without counting toward the 5.
      if (event_id == nullptr || !event_id->is_number_integer() || event_id->get<std::int64_t>() != 3) {
        continue;
      }
      if (!is_text(reason, "access_denied") && !is_text(reason, "other_service_error") &&
          !is_text(reason, "capture_interface_missing")) {
        continue;
      }
      // Rebuilt from scratch, so no other member of the source item passes through.
      json rebuilt = {{"eventId", 3}, {"reasonCode", *reason}};
      if (const auto time = unsigned_at_most(member(item, "eventTime"), UINT64_MAX)) {
        rebuilt["eventTime"] = *time;
      }
      kept.push_back(std::move(rebuilt));
    }
    out["recentServerErrors"] = std::move(kept);
  }
  return out;
}

// Like filter_usb_summary, this gives {} for a missing source and copies each allow-listed member
// only when it passes its check.
json filter_remote_summary(const json& source) {
  json out = json::object();
  if (const auto* state = member(source, "state"); state != nullptr && state->is_string()) {
    // The state is copied only when it equals one of these seven words.
    for (const char* word : {"idle", "starting", "waiting", "connected", "stopped", "error", "unavailable"}) {
      if (state->get_ref<const std::string&>() == word) out["state"] = word;
    }
  }
  const auto* role = member(source, "role");
  if (is_text(role, "technician") || is_text(role, "client")) out["role"] = *role;
  copy_bounded(source, out, "width", 1920);
  copy_bounded(source, out, "height", 1080);
  copy_bounded(source, out, "fps", 30);
  copy_bounded(source, out, "quality", 100);
  copy_bounded(source, out, "targetFps", 30);
  copy_bounded(source, out, "bitrateKbps", 100000);
  copy_bounded(source, out, "rttMs", 60000);
  copy_bounded(source, out, "encodeMs", 60000);
  // UINT64_MAX makes the bound only a non-negative integer check for the two counters.
  copy_bounded(source, out, "frames", UINT64_MAX);
  copy_bounded(source, out, "bytes", UINT64_MAX);
  for (const char* key : {"controlEnabled", "privacyEnabled", "privacyPending"}) {
    copy_boolean(source, out, key);
  }
  for (const char* key : {"settings", "effectiveSettings"}) {
    // A settings object with an invalid mode is left out entirely.
    if (auto settings = filter_settings(member(source, key))) out[key] = std::move(*settings);
  }
  return out;
}

Result<json> build_diagnostics_upload(std::string_view edition, std::string_view report_text,
                                      std::size_t size_limit) {
  // The edition is checked before any parsing and is used unchanged as the role in both the
  // diagnostic and the record.
  if (edition != "technician" && edition != "client") return error_from_static(kBadEdition);
  // Parsing without exceptions: malformed text gives a discarded value, checked on the next line.
  const auto report = json::parse(report_text, nullptr, false);
  if (report.is_discarded()) return error_from_static(kCannotOrganise);
  const auto* reported = member(report, "logTruncated");
  // The report's own flag is honoured only as a boolean true; the steps below can only turn it on.
  bool truncated = reported != nullptr && reported->is_boolean() && reported->get<bool>();

  // The version here is this build's, not one taken from the report.
  json diagnostic = {{"format", "kivo-runtime-diagnostic-1"},
                     {"stageEncoding", "dots_to_underscores"},
                     {"version", build::app_version},
                     {"role", edition}};
  const auto* usb = member(report, "usbSummary");
  // A missing summary passes a null value, which member treats as a non-object, giving {}.
  diagnostic["usbSummary"] = filter_usb_summary(usb != nullptr ? *usb : json());
  const auto* remote = member(report, "remoteSummary");
  diagnostic["remoteSummary"] = filter_remote_summary(remote != nullptr ? *remote : json());
  diagnostic["events"] = sanitized_array(report, "events", 200, truncated);
  diagnostic["recentErrors"] = sanitized_array(report, "recentErrors", 40, truncated);

  std::string text;
  // Each pass writes the whole diagnostic again and measures it. When it is too long, the oldest
  // event goes first, then the oldest recent error once events is empty. Both empty and still too
  // long fails with kTooLarge. The limit applies to the text before Base64, which then grows by
  // about 4/3: 131072 bytes become 174764 characters.
  while (true) {
    auto written = write_report_text(diagnostic);
    // Writing fails only for text that cannot be written as UTF-8.
    if (!written) return error_from_static(kCannotPrepare);
    text = std::move(*written);
    if (text.size() <= size_limit) break;
    auto& events = diagnostic["events"];
    auto& chosen = events.empty() ? diagnostic["recentErrors"] : events;
    if (chosen.empty()) return error_from_static(kTooLarge);
    chosen.erase(chosen.begin());
    truncated = true;
  }

  // Only logBase64, logTruncated and role vary; the other members are fixed for every upload.
  return json{{"component", "application"},
              {"errorCode", 0},
              {"logBase64", base::base64_encode(text)},
              {"logTruncated", truncated},
              {"reasonCode", "user_requested"},
              {"role", edition},
              {"stage", "runtime_manual"},
              {"version", build::app_version}};
}

// The receipt must be exactly {"reportId":"…"}, with no spaces or other members. The prefix is 13
// bytes, then 32 hex digits, then a 2-byte suffix, which makes 47.
Result<std::string> parse_report_receipt(std::span<const std::uint8_t> body) {
  constexpr std::string_view prefix = R"({"reportId":")";
  constexpr std::string_view suffix = R"("})";
  const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  if (text.size() != 47 || !text.starts_with(prefix) || !text.ends_with(suffix)) {
    return error_from_static(kNotConfirmed);
  }
  // Starts right after the 13-byte prefix; the length check already made these 32 bytes exist.
  const auto reference = text.substr(prefix.size(), 32);
  for (const char c : reference) {
    if (!is_lower_hex(c)) return error_from_static(kNotConfirmed);
  }
  return std::string(reference);
}

}  // namespace kivo::reports
