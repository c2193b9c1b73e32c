/*
 * Appends one JSON line per DiagnosticEvent to a journal file in a private logs folder under the
 * local application data folder, and rotates it to a previous file once it passes a size limit. A
 * DiagnosticEvent records its start time when built and is written once, through finish,
 * record_diagnostic_event or its destructor; moving one passes the duty to write onto the new
 * object. Each append holds JournalLock while it opens the folder, checks the size, renames if
 * needed and appends, so events in this process neither interleave nor rotate twice. Exceptions
 * while building or writing a line are caught and the line is dropped.
 */
#include "core/journal.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "base/text.h"
#include "core/edition.h"
#include "kivo/build_config.h"
#include "platform/append_file.h"
#include "platform/folders.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/protected_files.h"

namespace kivo::core {
namespace {

constexpr std::string_view current_file_name = journal_file_name;
constexpr std::string_view previous_file_name = previous_journal_file_name;

std::mutex journal_mutex;

base::Clock& journal_clock() {
  base::Clock* clock = platform::current().clock;
  // Falls back to the system clock when the platform provides none.
  return clock != nullptr ? *clock : base::system_clock();
}

std::uint32_t current_process_id() {
  platform::Processes* processes = platform::current().processes;
  // 0 when no process service is present.
  return processes != nullptr ? processes->process_id() : 0;
}

// Whole milliseconds, rounded down; a clock that went back counts as zero.
std::uint64_t whole_milliseconds(base::Duration elapsed) {
  if (elapsed.count() <= 0) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return static_cast<std::uint64_t>(ms);
}

template <class T>
nlohmann::ordered_json value_or_null(const std::optional<T>& value) {
  // An absent value becomes JSON null, so every line carries the same keys.
  if (!value) return nullptr;
  return *value;
}

std::string journal_line(const DiagnosticEvent& event) {
  base::Clock& clock = journal_clock();
  const std::optional<Edition> edition = current_edition();
  const std::optional<FixedText> reason = event.reason_code();

  // ordered_json keeps insertion order, so the keys come out in the order written here.
  nlohmann::ordered_json line;
  line["count"] = value_or_null(event.count());
  // Measured at write time, so the duration covers the event from construction until finish or
  // destruction.
  line["durationMs"] = whole_milliseconds(clock.now() - event.start());
  line["exitCode"] = value_or_null(event.exit_code());
  line["outcome"] = event.outcome().view();
  line["pid"] = current_process_id();
  line["reasonCode"] = reason ? nlohmann::ordered_json(reason->view()) : nullptr;
  line["role"] = edition ? nlohmann::ordered_json(edition_word(*edition)) : nullptr;
  line["stage"] = event.stage().view();
  line["time"] = clock.unix_seconds();
  line["version"] = build::app_version;
  return line.dump() + "\n";
}

// The local application data folder, when known and valid UTF-8.
std::optional<std::filesystem::path> local_app_data() {
  platform::KnownFolders* folders = platform::current().folders;
  if (folders == nullptr) return std::nullopt;
  std::optional<std::filesystem::path> local = folders->local_app_data();
  // A folder path that is not valid UTF-8 is refused, and the journal is then skipped.
  if (!local || !base::is_valid_utf8(local->native())) return std::nullopt;
  return local;
}

std::filesystem::path logs_relative() { return std::filesystem::path("KivoUSB") / "logs"; }

std::optional<std::filesystem::path> logs_folder() {
  auto local = local_app_data();
  if (!local) return std::nullopt;
  return *local / logs_relative();
}

void append_line(const std::string& line) {
  const JournalLock lock;
  // The folder is opened while the lock is held, and every file step below is relative to its
  // descriptor.
  const std::optional<platform::UniqueFd> folder = open_journal_folder();
  if (!folder) return;

  // The size is tested before the write, so the file may grow to the limit plus one line.
  const auto size = platform::file_size_in(*folder, current_file_name);
  // When the size cannot be read, the line is dropped; a missing file skips the rotation.
  if (!size) return;
  if (*size && **size > journal_rotation_size) {
    (void)platform::remove_in(*folder, previous_file_name);
    if (!platform::rename_in(*folder, current_file_name, previous_file_name)) return;
  }
  (void)platform::append_to_file(*folder, current_file_name, line);
}

}  // namespace

DiagnosticEvent::DiagnosticEvent(FixedText stage, FixedText outcome)
    : start_(journal_clock().now()), stage_(stage), outcome_(outcome) {}

// The source is marked written, so only the moved-to event writes the line.
DiagnosticEvent::DiagnosticEvent(DiagnosticEvent&& other) noexcept
    : count_(other.count_),
      exit_code_(other.exit_code_),
      start_(other.start_),
      stage_(other.stage_),
      outcome_(other.outcome_),
      reason_code_(other.reason_code_),
      written_(std::exchange(other.written_, true)) {}

DiagnosticEvent::~DiagnosticEvent() { finish(); }

void DiagnosticEvent::finish() noexcept {
  // The exchange turns a second finish, or the destructor after an explicit finish, into nothing.
  if (std::exchange(written_, true)) return;
  try {
    append_line(journal_line(*this));
  } catch (...) {
    // The journal never fails its caller; a record that cannot be built is dropped.
  }
}

void record_diagnostic_event(DiagnosticEvent& event) noexcept { event.finish(); }

std::optional<platform::UniqueFd> open_journal_folder() {
  auto local = local_app_data();
  if (!local) return std::nullopt;
  // The logs folder is opened or created relative to the local application data folder.
  auto folder = platform::open_private_folder(*local, logs_relative());
  if (!folder) return std::nullopt;
  return std::move(*folder);
}

std::optional<std::filesystem::path> diagnostics_journal_path() {
  auto folder = logs_folder();
  if (!folder) return std::nullopt;
  return *folder / current_file_name;
}

std::optional<std::filesystem::path> previous_diagnostics_journal_path() {
  auto folder = logs_folder();
  if (!folder) return std::nullopt;
  return *folder / previous_file_name;
}

// Holds the process-wide journal_mutex for the lock's lifetime.
JournalLock::JournalLock() : lock_(journal_mutex) {}

}  // namespace kivo::core
