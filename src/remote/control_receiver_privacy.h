// The customer's privacy switch for the active session, used for the technician's privacy
// requests and for the customer's own command, and the record of its outcome that both the
// session's snapshot and the privacy reply read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kivo::remote {

struct RemoteSession;

inline constexpr std::string_view privacy_session_ended_sentence = "O atendimento foi encerrado.";
inline constexpr std::string_view privacy_unconfirmed_sentence =
    "O Windows não confirmou a privacidade da tela.";
inline constexpr std::string_view privacy_change_unconfirmed_sentence =
    "O Windows não confirmou a alteração de privacidade da tela.";
inline constexpr std::size_t max_privacy_error_bytes = 256;

// A privacy error that may travel to the technician: well-formed UTF-8 of at most 256 bytes
// without a control character (U+0000–U+001F, U+007F–U+009F).
bool privacy_error_sendable(std::string_view text);

// Switches the cover to enabled under the session's action lock while the session is active;
// the outcome is recorded in the session and its error, if any, returned.
std::optional<std::string> apply_local_privacy(RemoteSession& session, bool enabled);

// Records the outcome of a privacy change (the cover's own result, and whether it is shown now)
// as the session's privacy state and gives the outcome to report: a cover text that cannot be
// sent becomes "O Windows não confirmou a privacidade da tela.", a success that left the cover
// in the other state "O Windows não confirmou a alteração de privacidade da tela."; a failure is
// journalled.
Result<void> apply_privacy_reply(RemoteSession& session, bool requested, Result<void> outcome,
                                 bool enabled);

}  // namespace kivo::remote
