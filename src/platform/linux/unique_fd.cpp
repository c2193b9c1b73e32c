/*
 * Closes, reads and writes for a descriptor owner that treats a negative value as empty.
 */
#include "platform/unique_fd.h"

#include <unistd.h>

#include <cerrno>

namespace kivo::platform {

void UniqueFd::reset(int fd) noexcept {
  // Resetting to the descriptor already held keeps it open instead of closing the one being
  // stored.
  if (fd_ >= 0 && fd_ != fd) {
    // The descriptor is gone after close() even when it reports EINTR; never retry it.
    ::close(fd_);
  }
  fd_ = fd;
}

OsResult<std::size_t> UniqueFd::read_some(std::span<std::byte> buffer) const {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    // Zero is returned as it is, meaning end of file; only EINTR is retried.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(OsError{errno});
  }
}

OsResult<void> UniqueFd::write_all(std::span<const std::byte> bytes) const {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(OsError{errno});
    }
    // A partial write moves past the bytes written, and the loop writes the rest.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace kivo::platform
