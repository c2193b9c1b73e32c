// Taking a reply of the session service over into the pairing session. The reply is checked in
// a fixed order; the first failure ends the merge with its sentence and changes nothing but
// this: the session no longer holds a remote credential.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/result.h"
#include "pairing/pairing_session.h"
#include "pairing/service_protocol.h"
#include "pairing/session_status.h"

namespace kivo::pairing {

inline constexpr std::size_t session_id_limit = 128;
// A peer label is the other computer's machine label, at most 64 characters of at most four
// bytes each.
inline constexpr std::size_t peer_label_limit = 256;

// Merges reply into session for the edition word; the copy of the new view, or the sentence.
Result<SessionStatus> merge_session_reply(PairingSession& session, RemoteStatus reply,
                                          std::string_view edition);

}  // namespace kivo::pairing
