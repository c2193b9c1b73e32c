// Start at logon of the client: the checks before the task scheduler is touched (the installed
// executable, the desktop account), the run of the fixed script, the reading of its one result
// line with its journal record, and the command-line withdrawal of the computer's saved access.
#pragma once

#include <string_view>

#include "base/result.h"

namespace kivo::saved {

enum class StartupMode { enable, check, remove };

// The mode's word for the script: "enable", "check", "remove".
std::string_view startup_mode_word(StartupMode mode);

// Creates, checks or removes the task, blocking for at most 12 s while the script runs. Only the
// installed client (Program Files/Kivo USB/Cliente/kivo-cliente.exe, both paths resolved) may
// do it; enable and check also need the desktop session's account to be the process's.
Result<void> run_startup_registration(StartupMode mode);

// The script's output read as its one StartupResult line; writes the "saved.startup_result"
// record.
Result<void> map_startup_result(std::string_view output);

// The desktop session's account (domain\user, or user) must have the SID sid.
Result<void> check_desktop_account(std::string_view sid);

// "--remove-saved-access": removes the task, then deletes the client's store file.
Result<void> remove_saved_access();

}  // namespace kivo::saved
