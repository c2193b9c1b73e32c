// Running the program's fixed PowerShell scripts with the system's Windows PowerShell only: the
// executable must sit at its fixed place in the system folder and pass the signature check before
// every run; the script gets the hardening prefix and travels on standard input, never on the
// command line. Values enter scripts only through escape_powershell_quotes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "core/authenticode.h"
#include "core/fixed_text.h"
#include "core/powershell_script.h"

namespace kivo::core {

// <system folder>/WindowsPowerShell/v1.0/powershell.exe, or the sentence when the system folder
// is unknown.
Result<std::filesystem::path> windows_powershell_path();

// Success when path resolves to the same file as the system's PowerShell and that file passes
// verify_authenticode; otherwise the sentence. Nothing is cached between calls.
Result<void> verify_windows_powershell(const std::filesystem::path& path);
// The same check, keeping the checked file open: a run from the result runs the checked bytes.
Result<CheckedProgram> check_windows_powershell(const std::filesystem::path& path);

// Verifies the system's PowerShell (one "windows.powershell_trust" journal record), then runs
// the hardened script through run_process under the caller's stage, subject phrase and time
// limit. The script's standard output, or the sentence of the first failing step.
Result<std::string> run_powershell_script(std::string_view script, FixedText stage,
                                          std::string_view subject, base::Duration time_limit);

}  // namespace kivo::core
