// One pairing session: its tunnel side, its USB bookkeeping, the session token, the pages' view,
// the instant the service last confirmed it and, for an approved remote session, the remote
// credential. Also the USB scope that an approved usb-mode session gives the USB steps.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "base/secret.h"
#include "pairing/service_protocol.h"
#include "pairing/session_status.h"
#include "usb/usb_connection.h"
#include "usb/usb_session.h"
#include "vpn/vpn_state.h"

namespace kivo::pairing {

// The USB records belong to the USB area; the session carries them.
using usb::NamedDevice;
using usb::UsbAttachment;
using usb::UsbConnection;
using usb::UsbSession;
using usb::UsbShare;

struct PairingSession {
  vpn::VpnState vpn;
  UsbSession usb;
  base::Secret token;  // the bearer credential of every later request of this session
  SessionStatus status;
  // The USB names the service last confirmed for this session; absent until the first publish.
  std::optional<std::vector<NamedDevice>> published_names;
  // The last successful merge of a service reply; the creation instant before the first.
  base::MonoTime confirmed_at;
  // 32 bytes, only while the session is an approved remote one.
  std::optional<base::Secret> remote_credential;
  // 32 lowercase hexadecimal digits of 16 random bytes, made with the session; it names the
  // session towards the saved-access requests.
  std::string local_id;
};

// The clock the pairing area reads: the installed platform's, else the machine's.
base::Clock& pairing_clock();

// Builds the session of a create, join or saved-machine reply around a prepared tunnel side and
// merges the reply into it. A failure drops the new session and its tunnel side.
Result<PairingSession> new_pairing_session(Authenticated reply, vpn::VpnState prepared,
                                           std::string_view edition);

// Recomputes the view's vpnStatus, virtualIp, peerIp and usbTransportReady from the tunnel side
// and the USB bookkeeping.
void refresh_session_view(PairingSession& session);

// The session's tunnel scope as the view and the tunnel side hold it: tunnel name, session id
// and the two tunnel addresses, each checked for presence and form in that order (addresses
// first). Not checked as a pair.
Result<UsbConnection> session_tunnel_scope(const PairingSession& session);

// The USB scope of an approved usb-mode session whose two tunnel ends are confirmed and which
// has not expired, checked with validate_usb_connection.
Result<UsbConnection> usb_session_endpoints(const PairingSession& session);

// expiresAt lies after the current Unix second (a clock before 1970 counts as 0).
bool session_unexpired(const SessionStatus& status, const base::Clock& clock);

}  // namespace kivo::pairing
