/*
 * Both steps go through require_empty_record, which throws std::logic_error on any share,
 * attachment or firewall rule. cleanup first settles a pending elevated USB process.
 */
#include "pairing/empty_usb_session.h"

#include <stdexcept>

namespace kivo::pairing {
namespace {

void require_empty_record(const UsbSession& usb) {
  if (!usb.shares.empty() || !usb.attachments.empty() || usb.firewall_rule) {
    throw std::logic_error("a USB record holds shares, attachments or a rule this build never makes");
  }
}

}  // namespace

Result<void> cleanup_usb_session(UsbSession& usb) {
  if (usb.pending_process) {
    if (!usb.pending_process->has_ended()) {
      return error_from_static(
          "Uma operação USB ainda está em andamento no Windows. Aguarde para limpar.");
    }
    // An ended process is dropped before the emptiness check, so cleanup refuses only while one is
    // still running.
    usb.pending_process.reset();
  }
  require_empty_record(usb);
  usb.connection.reset();
  usb.cleanup_message.reset();
  usb.protection_checked_at.reset();
  usb.reconfirm_required = false;
  return {};
}

Result<void> refresh_usb_status(UsbSession& usb) {
  require_empty_record(usb);
  return {};
}

}  // namespace kivo::pairing
