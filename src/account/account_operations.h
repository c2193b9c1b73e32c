// The account operations against the account service: sign-in, validation of the kept sign-in
// and pairing tickets. Each one holds the account request lock for its whole run and reads the
// generation before waiting for it, so that a sign-in or sign-out that ran meanwhile is reported
// as a changed session instead of being overwritten. Nothing is thrown: every outcome is an
// AuthStatus or, for the pairing ticket, the ticket or one sentence.
#pragma once

#include <cstdint>
#include <string_view>

#include "account/auth_state.h"
#include "base/result.h"
#include "base/secret.h"

namespace kivo::account {

// Reads the generation, waits for the request lock and validates the kept sign-in.
AuthStatus auth_status_refresh(AuthState& state);

// Confirms the kept sign-in (cached, or read from session.bin) with the account service. The
// caller holds the request lock through `held`.
AuthStatus validate_session(AuthState& state, std::uint64_t expected_generation,
                            AccountRequestLock::Guard& held);

// Signs in: ends any sign-in held in memory, then asks the account service. On success the
// session token is kept in session.bin and in the cache, and the login is remembered (remember
// set) or forgotten (not set). The password is wiped when the sign-in ends.
AuthStatus login_technician(AuthState& state, std::string_view email, base::Secret password,
                            bool remember);

// A short-lived ticket for creating a pairing session ("v1.<body>.<signature>", ending within
// 65 s), after a fresh enough confirmation of the sign-in; or one sentence.
Result<base::Secret> request_pairing_ticket(AuthState& state);

}  // namespace kivo::account
