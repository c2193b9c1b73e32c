// The kept sign-in as session.bin holds it: the account service's session token and the local
// Unix time at which the sign-in was accepted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/secret.h"

namespace kivo::account {

inline constexpr std::size_t session_token_length = 43;

struct StoredSession {
  base::Secret token;  // exactly 43 token characters
  std::int64_t login_time = 0;
};

}  // namespace kivo::account
