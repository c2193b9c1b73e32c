// Failures of operating-system calls as the platform layer reports them: the system's own error
// number, which callers may write to the journal as an exit code. Never shown to the user.
#pragma once

#include <expected>

namespace kivo::platform {

struct OsError {
  int code = 0;  // the system's error number (errno on Linux)
  bool operator==(const OsError&) const = default;
};

template <class T>
using OsResult = std::expected<T, OsError>;

}  // namespace kivo::platform
