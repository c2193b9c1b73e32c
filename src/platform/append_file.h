// The journal's files inside their open folder (see open_private_folder): the size of a file,
// the rename that rotates it, the single write that appends a line and the bounded read of a
// file's start. Every operation names a plain entry of the folder and never follows a link
// there, so a link planted in the folder's place or in a file's cannot send the writes of an
// elevated program to a file of someone else's choosing; the read does not wait on a FIFO.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace kivo::platform {

// The size of the entry name of folder, nothing when there is none. Anything but a regular file
// (a link, a FIFO, a folder) is EINVAL.
OsResult<std::optional<std::uintmax_t>> file_size_in(const UniqueFd& folder, std::string_view name);

// Renames from to to inside folder, replacing whatever to was; a link is renamed as it is. A
// missing to is no failure of remove_in.
OsResult<void> rename_in(const UniqueFd& folder, std::string_view from, std::string_view to);
OsResult<void> remove_in(const UniqueFd& folder, std::string_view name);

// Appends bytes in a single write to the regular file name of folder, created when missing
// (owner only), opened close-on-exec so no child inherits it. A link there is ELOOP; anything
// else that is not a regular file is EINVAL and gets no byte.
OsResult<void> append_to_file(const UniqueFd& folder, std::string_view name, std::string_view bytes);

// The first limit bytes of the regular file name of folder; nothing when there is none. A link
// is ELOOP, anything else that is not a regular file (a FIFO included, opened without waiting
// for a writer) EINVAL.
OsResult<std::optional<std::string>> read_file_start(const UniqueFd& folder, std::string_view name,
                                                     std::size_t limit);

}  // namespace kivo::platform
