/*
 * Locates the system's Windows PowerShell, checks that a given path reaches that same file and
 * passes check_program, and runs scripts through it. run_powershell_script chains the steps: it
 * builds the path, checks it under a journal record, puts the hardening prefix in front of the
 * script, and hands it to run_process on standard input. Every step stops at the first failure and
 * passes that failure's sentence up unchanged.
 */
#include "core/powershell.h"

#include <array>
#include <system_error>

#include "core/authenticode.h"
#include "core/journal.h"
#include "core/process_runner.h"
#include "platform/platform.h"
#include "platform/windows_root.h"

namespace kivo::core {
namespace {

// The system folder's path must fit the system's path buffer of 32,768 UTF-16 units, its
// terminating NUL included.
constexpr std::size_t system_path_units = 32'768;

// Counts the UTF-16 units the UTF-8 text needs. Each byte that is not a continuation byte starts a
// character and adds one unit, and a four-byte lead byte adds a second one. For example, "C:\é" (é
// is C3 A9) gives 4 units, and F0 9F 98 80 alone gives 2.
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (const unsigned char byte : text) {
    if ((byte & 0xC0) != 0x80) ++units;    // a character starts
    if ((byte & 0xF8) == 0xF0) ++units;    // beyond U+FFFF: a surrogate pair
  }
  return units;
}

}  // namespace

Result<std::filesystem::path> windows_powershell_path() {
  const auto system = platform::current().windows_root->system_folder();
  // The comparison uses >= so the terminating NUL still fits: a path of 32,767 units passes and
  // one of 32,768 fails.
  if (!system || system->empty() || utf16_units(system->native()) >= system_path_units) {
    return error_from_static("Pasta do sistema Windows indisponível.");
  }
  return *system / "WindowsPowerShell/v1.0/powershell.exe";
}

Result<CheckedProgram> check_windows_powershell(const std::filesystem::path& path) {
  const Result<std::filesystem::path> expected = windows_powershell_path();
  if (!expected) return std::unexpected(expected.error());

  std::error_code failed_expected;
  std::error_code failed_given;
  // canonical resolves links and relative parts, so the paths are compared by the file they reach,
  // not by their spelling. If either path cannot be resolved, for example because the file is
  // missing, the result is "unavailable".
  const std::filesystem::path canonical_expected =
      std::filesystem::canonical(*expected, failed_expected);
  const std::filesystem::path canonical_given = std::filesystem::canonical(path, failed_given);
  if (failed_expected || failed_given) {
    return error_from_static("PowerShell do Windows indisponível.");
  }
  if (canonical_expected != canonical_given) {
    return error_from_static("O caminho não corresponde ao PowerShell protegido do Windows.");
  }

  // The canonical path is the one checked and kept open, so the file compared above is the one
  // that will run.
  Result<CheckedProgram> trusted = check_program(canonical_given);
  if (!trusted) {
    return error_from("Não foi possível validar o PowerShell do Windows. " +
                      trusted.error().sentence());
  }
  return trusted;
}

Result<void> verify_windows_powershell(const std::filesystem::path& path) {
  const Result<CheckedProgram> checked = check_windows_powershell(path);
  if (!checked) return std::unexpected(checked.error());
  return {};
}

Result<std::string> run_powershell_script(std::string_view script, FixedText stage,
                                          std::string_view subject, base::Duration time_limit) {
  const Result<std::filesystem::path> powershell = windows_powershell_path();
  if (!powershell) return std::unexpected(powershell.error());

  std::optional<CheckedProgram> checked;
  {
    // The record starts as "error" and becomes "ok" only after the check passes, so an early
    // return writes an "error" record through the destructor. The block ends the record before the
    // script runs.
    DiagnosticEvent trust_record("windows.powershell_trust", "error");
    Result<CheckedProgram> verified = check_windows_powershell(*powershell);
    if (!verified) return std::unexpected(verified.error());
    checked.emplace(std::move(*verified));
    trust_record.set_outcome("ok");
  }

  const Result<std::string> hardened = harden_powershell_script(script);
  if (!hardened) return std::unexpected(hardened.error());

  // Only the loader goes on the command line; the hardened script reaches PowerShell through
  // standard input.
  const std::array<std::string, 4> arguments = {"-NoProfile", "-NonInteractive", "-Command",
                                                std::string(powershell_stdin_loader)};
  return run_process(*checked, arguments, stage, subject, time_limit, *hardened);
}

}  // namespace kivo::core
