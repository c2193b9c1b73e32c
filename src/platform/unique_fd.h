// An owned file descriptor (a pipe end to a child, an open file), closed when it goes out of
// scope, with the blocking reads and writes the program needs of it.
#pragma once

#include <cstddef>
#include <span>
#include <utility>

#include "platform/os_error.h"

namespace kivo::platform {

class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Gives up ownership without closing.
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes the held descriptor (if any) and takes fd.
  void reset(int fd = -1) noexcept;

  // Reads at most buffer.size() bytes, waiting until some are there; 0 means end of input.
  // Interrupted calls are retried.
  OsResult<std::size_t> read_some(std::span<std::byte> buffer) const;
  // Writes every byte, retrying short and interrupted writes. A closed reader gives EPIPE
  // (SIGPIPE is ignored by the program, see platform/signals.h).
  OsResult<void> write_all(std::span<const std::byte> bytes) const;

 private:
  int fd_ = -1;
};

}  // namespace kivo::platform
