#include "platform/append_file.h"

#include <fcntl.h>

#include <cerrno>
#include <span>

#include "platform/unique_fd.h"

namespace kivo::platform {

OsResult<void> append_to_file(const std::filesystem::path& file, std::string_view bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) return std::unexpected(OsError{errno});
  const UniqueFd owned(fd);
  return owned.write_all(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

}  // namespace kivo::platform
