// Appending one piece of text to a file in a single write, as the journal needs it: the file is
// created when missing (mode 0644 before the umask), opened close-on-exec so no child inherits
// it, written and closed again.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/os_error.h"

namespace kivo::platform {

OsResult<void> append_to_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace kivo::platform
