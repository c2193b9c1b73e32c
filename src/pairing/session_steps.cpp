#include "pairing/session_steps.h"

#include <string>
#include <utility>

#include "pairing/pairing_session.h"
#include "usb/usb_monitor.h"
#include "usb/usb_sharing.h"
#include "usb/usb_status.h"
#include "vpn/tunnel_service.h"
#include "vpn/vpn_state.h"

namespace kivo::pairing {

void close_session_locally(PairingSession& session) {
  session.status.status = "closed";
  session.status.network_ready = false;
  // The credential's buffer wipes itself as it is dropped.
  session.remote_credential.reset();
}

SessionGuard session_refresh_step(SessionGuard held) {
  if (*held == nullptr) return held;
  PairingSession& session = **held;
  const std::string& word = session.status.status;
  if (word == "rejected" || word == "closed") {
    vpn::reset_vpn_status(session.vpn);
    usb::mark_usb_session_ended(session.usb);
  } else {
    // A failed query leaves its status word and journal records behind; nothing more to do.
    (void)vpn::query_vpn_state(session.vpn);
    // The refresh fails only when the USBip client's version check does (a time-out, a trust
    // hiccup): a live import is left as it is rather than declared ended.
    if (session.status.mode == "usb") (void)usb::refresh_usb_status(session.usb);
  }
  refresh_session_view(session);
  return held;
}

Result<void> session_end_step(SessionGuard held, std::optional<Error> service_failure) {
  if (*held != nullptr) {
    PairingSession& session = **held;
    close_session_locally(session);
    if (session.status.mode == "usb") {
      if (auto cleaned = usb::cleanup_usb_session(session.usb); !cleaned) {
        usb::mark_usb_session_ended(session.usb);
        refresh_session_view(session);
        return error_from(std::string(usb_before_vpn_prefix) + cleaned.error().sentence());
      }
    }
    if (auto removed = vpn::remove_vpn_tunnel(session.vpn); !removed) {
      session.vpn.status = vpn::VpnStatus::needs_admin;
      refresh_session_view(session);
      return std::unexpected(std::move(removed.error()));
    }
    refresh_session_view(session);
  }
  if (service_failure) {
    return error_from(std::string(unconfirmed_end_prefix) + service_failure->sentence());
  }
  held->reset();
  return {};
}

}  // namespace kivo::pairing
