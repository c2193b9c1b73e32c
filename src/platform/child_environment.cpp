/*
 * Filters the environment handed to child processes, dropping loader and .NET runtime hook
 * variables. Starting a detached process here always fails with ENOSYS.
 */
#include <algorithm>
#include <cerrno>

#include "platform/process.h"

namespace kivo::platform {

bool is_hidden_from_children(std::string_view entry) {
  // The name is the text before the first '='. An entry without '=' is judged by its whole text,
  // since find gives npos.
  const std::string_view name = entry.substr(0, entry.find('='));
  return name.starts_with("LD_") || name.starts_with("COR_") || name.starts_with("CORECLR_") ||
         name == "DOTNET_STARTUP_HOOKS" || name == "DOTNET_ADDITIONAL_DEPS" ||
         name == "DOTNET_SHARED_STORE";
}

std::vector<std::string> clean_child_environment(std::vector<std::string> entries) {
  std::erase_if(entries, [](const std::string& entry) { return is_hidden_from_children(entry); });
  return entries;
}

}  // namespace kivo::platform

namespace kivo::platform {

OsResult<void> Processes::start_detached(const UniqueFd& /*file*/, const std::string& /*name*/,
                                         const std::vector<std::string>& /*arguments*/,
                                         std::vector<std::string> /*environment*/) {
  return std::unexpected(OsError{ENOSYS});
}

}  // namespace kivo::platform
