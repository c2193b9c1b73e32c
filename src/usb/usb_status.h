// The reply of every USB command of both editions: one status word for the session's USB record,
// its shares and attachments, and one sentence for the user. Also the marking of a record whose
// pairing session ended while USB changes were still in place.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "usb/usb_session.h"

namespace kivo::usb {

struct UsbStatus {
  std::string status;  // "cleanup_required", "attached", "shared", "idle" or "unavailable"
  std::vector<UsbShare> shares;
  std::vector<UsbAttachment> attachments;
  std::string message;
};

inline constexpr std::string_view usb_session_ended_sentence =
    "A sessão terminou. Restaure o USB local antes de remover a VPN.";

// The status of the record, the first rule that applies; "idle" needs an installed component.
// Cannot fail.
UsbStatus summarize_usb_status(const UsbSession& usb);

// {"status", "shares", "attachments", "message"}, the shares and attachments with their keys in
// order.
nlohmann::ordered_json usb_status_json(const UsbStatus& status);

// Clears every attachment's verified flag; while the record still holds a share, an attachment,
// a firewall rule or a pending elevated process, the cleanup message becomes
// usb_session_ended_sentence (replacing any other).
void mark_usb_session_ended(UsbSession& usb);

}  // namespace kivo::usb
