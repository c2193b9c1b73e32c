// The USB steps that the session's refresh, its end and its status poll call, for the USB record
// of this program: sharing and attaching devices are not part of it, so a session's record never
// holds a share, an attachment or a firewall rule. Each step does what it does for such an empty
// record; meeting a share, an attachment or a rule is a programming error (std::logic_error).
// All of them run with the pairing session lock held.
#pragma once

#include <chrono>
#include <string_view>

#include "base/result.h"
#include "usb/usb_session.h"

namespace kivo::pairing {

using usb::UsbSession;

struct PairingState;
struct PairingSession;

// Time limit of a request for the session's USB names.
inline constexpr std::chrono::seconds usb_catalog_time_limit{2};

inline constexpr std::string_view usb_session_ended_sentence =
    "A sessão terminou. Restaure o USB local antes de remover a VPN.";

// Clears every attachment's verified flag; while the record still holds a share, an attachment,
// a firewall rule or a pending elevated process, the cleanup message becomes
// usb_session_ended_sentence.
void mark_usb_session_ended(UsbSession& usb);

// Refuses while an elevated USB process still runs ("Uma operação USB ainda está em andamento no
// Windows. Aguarde para limpar."; a finished one is forgotten); then clears the connection, the
// cleanup message, the protection check instant and the reconfirm flag. The count of enabled
// firewall profiles stays.
Result<void> cleanup_usb_session(UsbSession& usb);

// The periodic re-check of the record: with nothing shared and nothing attached there is nothing
// to check.
Result<void> refresh_usb_status(UsbSession& usb);

// Empties the USB names the session service holds for an approved usb session of the client
// edition: POST {"devices":[]} (2 s), unless the empty list is the one last confirmed. The
// publish is confirmed when the service answers with an empty catalogue; only then is it kept
// in published_names. Journal stage usb.catalog_names_publish ("ok" with count 0, or "error"
// with reason metadata_unavailable). Nothing is reported to the caller.
void republish_empty_usb_catalog(PairingState& state, PairingSession& session);

}  // namespace kivo::pairing
