// The USB steps that the session's refresh and its end call, for the USB record of this program:
// sharing and attaching devices are not part of it, so a session's record never holds a share,
// an attachment or a firewall rule. Each step does what it does for such an empty record; meeting
// a share, an attachment or a rule is a programming error (std::logic_error). Both run with the
// pairing session lock held.
#pragma once

#include "base/result.h"
#include "usb/usb_session.h"

namespace kivo::pairing {

using usb::UsbSession;

// Refuses while an elevated USB process still runs ("Uma operação USB ainda está em andamento no
// Windows. Aguarde para limpar."; a finished one is forgotten); then clears the connection, the
// cleanup message, the protection check instant and the reconfirm flag. The count of enabled
// firewall profiles stays.
Result<void> cleanup_usb_session(UsbSession& usb);

// The periodic re-check of the record: with nothing shared and nothing attached there is nothing
// to check.
Result<void> refresh_usb_status(UsbSession& usb);

}  // namespace kivo::pairing
