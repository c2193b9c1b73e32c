// The diagnostics journal: one JSON line per step of the program's main operations, written to
// "KivoUSB/logs/diagnostics.jsonl" under the user's local application data folder.
//
// A step opens a DiagnosticEvent with its stage and a provisional outcome, updates it as it
// learns more, and the event is written exactly once: by finish(), or by its destructor when the
// step is left some other way (an early return, an exception, a task dropped midway). Writing
// never fails towards the caller; a record that cannot be written is dropped.
//
// A line holds, compact and in this order: count, durationMs, exitCode, outcome, pid,
// reasonCode, role, stage, time, version; absent values are null. Once the file has grown past
// 524,287 bytes it becomes "diagnostics.previous.jsonl" (replacing the older one) before the
// next line is written. The folder and the files are reached without following links: an
// elevated program never writes through a link someone planted there.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/clock.h"
#include "core/fixed_text.h"
#include "platform/unique_fd.h"

namespace kivo::core {

// Every outcome word a record may carry. The report upload knows exactly these and replaces any
// other by "unclassified", so a new outcome word must be added here.
inline constexpr std::array<std::string_view, 23> outcome_words{
    "ok",
    "error",
    "timeout",
    "start_failed",
    "policy_blocked",
    "blocked",
    "isolated",
    "pending_deletion",
    "initializing",
    "query_failed_after_grace",
    "existing_service",
    "process_error",
    "timeout_fallback",
    "frontend_ready",
    "connecting",
    "connected",
    "not_configured",
    "needs_install",
    "needs_admin",
    // The firewall policy query's verdicts.
    "broad_rule",
    "blocked_rule",
    "blocked_profiles",
    "invalid_response",
};

// Size past which the current file is rotated before the next line.
inline constexpr std::uintmax_t journal_rotation_size = 524'287;

class DiagnosticEvent {
 public:
  // Opens the record now (by the installed platform clock).
  DiagnosticEvent(FixedText stage, FixedText outcome);
  // The moved-from event writes nothing.
  DiagnosticEvent(DiagnosticEvent&& other) noexcept;
  DiagnosticEvent& operator=(DiagnosticEvent&&) = delete;
  DiagnosticEvent(const DiagnosticEvent&) = delete;
  DiagnosticEvent& operator=(const DiagnosticEvent&) = delete;
  // Writes the record when it has not been written yet.
  ~DiagnosticEvent();

  void set_outcome(FixedText outcome) noexcept { outcome_ = outcome; }
  void set_reason(FixedText reason) noexcept { reason_code_ = reason; }
  void set_exit_code(std::int32_t code) noexcept { exit_code_ = code; }
  void set_count(std::uint64_t count) noexcept { count_ = count; }

  // Writes the record with what it holds now; later calls and the destructor write nothing.
  void finish() noexcept;
  bool written() const noexcept { return written_; }

  FixedText stage() const noexcept { return stage_; }
  FixedText outcome() const noexcept { return outcome_; }
  std::optional<FixedText> reason_code() const noexcept { return reason_code_; }
  std::optional<std::int32_t> exit_code() const noexcept { return exit_code_; }
  std::optional<std::uint64_t> count() const noexcept { return count_; }
  base::MonoTime start() const noexcept { return start_; }

 private:
  std::optional<std::uint64_t> count_;
  std::optional<std::int32_t> exit_code_;
  base::MonoTime start_;
  FixedText stage_;
  FixedText outcome_;
  std::optional<FixedText> reason_code_;
  bool written_ = false;
};

// Writes the event's line once (the same as event.finish()).
void record_diagnostic_event(DiagnosticEvent& event) noexcept;

// The open folder "KivoUSB/logs" of the local application data, made when missing, with the
// checks of every private folder: below the known folder each part is a folder of the process's
// own user, never a link. Nothing when that folder is unknown, not valid UTF-8 or fails a check.
// The journal files are only ever reached through it (platform/append_file.h).
std::optional<platform::UniqueFd> open_journal_folder();
// The names of the two files inside it.
inline constexpr std::string_view journal_file_name = "diagnostics.jsonl";
inline constexpr std::string_view previous_journal_file_name = "diagnostics.previous.jsonl";

// ".../KivoUSB/logs/diagnostics.jsonl" under the local application data folder; nothing when
// that folder is unknown or its path is not valid UTF-8.
std::optional<std::filesystem::path> diagnostics_journal_path();
// "diagnostics.previous.jsonl" beside it, under the same conditions.
std::optional<std::filesystem::path> previous_diagnostics_journal_path();

// The process-wide journal lock. The writer holds it for one whole write, rotation included; a
// reader of the journal files holds it while it reads, so it never sees a half-written line or
// a half-done rotation. Hold nothing else while holding it.
class [[nodiscard]] JournalLock {
 public:
  JournalLock();

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace kivo::core
