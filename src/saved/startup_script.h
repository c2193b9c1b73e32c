// The fixed PowerShell script that creates, checks or removes the client's start-at-logon task
// in the task scheduler, with its four parameters put in as single-quoted literals, and the
// task's name and ownership marker.
#pragma once

#include <string>
#include <string_view>

namespace kivo::saved {

// The text at the start of the task's description, before the user's SID. Tasks registered by
// earlier versions are recognised (and removed) only through it, so it never changes.
inline constexpr std::string_view startup_owner_marker = "KivoUSB-saved-access-owner-v1:";

// "VimboSavedAccess-" and the first 16 lowercase hexadecimal digits of the SHA-256 of the SID
// text.
std::string startup_task_name(std::string_view sid);

// The whole script for mode "enable", "check" or "remove"; the executable's path has its quotes
// doubled, the other values are put in as they are (the caller checked their form).
std::string startup_script(std::string_view task_name, std::string_view sid,
                           std::string_view executable, std::string_view mode);

}  // namespace kivo::saved
