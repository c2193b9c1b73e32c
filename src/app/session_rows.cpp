/*
 * Rows for the pairing session, the VPN and USB sharing. Each forwards its call's pairing state
 * and text arguments to a pairing or usb function and wraps the result with reply_of. The rows
 * that create networks also take the technician's account and the version gate. Joining takes the
 * code and the gate.
 */
#include "app/command_rows.h"

#include "app/dispatcher.h"
#include "app/session_services.h"
#include "base/json.h"
#include "commands/local_usb_commands.h"
#include "commands/session_commands.h"
#include "commands/usb_commands.h"
#include "commands/vpn_commands.h"
#include "pairing/pairing_state.h"
#include "pairing/session_end.h"
#include "pairing/session_refresh.h"

namespace kivo::app::rows {

ReplyBody create(CommandCall& call) {
  // Creation needs the technician's sign-in and passes the version gate.
  return reply_of(
      pairing::create_network(*call.pairing, technician_account(call), version_gate(call)));
}

ReplyBody create_remote(CommandCall& call) {
  return reply_of(
      pairing::create_remote_network(*call.pairing, technician_account(call), version_gate(call)));
}

ReplyBody join(CommandCall& call) {
  // Joining takes no account, only the "code" and the gate.
  return reply_of(pairing::join_network(*call.pairing, text_arg(call, "code"), version_gate(call)));
}

ReplyBody service(CommandCall& call) { return reply_of(pairing::server_status(*call.pairing)); }

ReplyBody vpn(CommandCall& call) { return reply_of(pairing::activate_vpn(*call.pairing)); }

ReplyBody vpn_download(CommandCall& /*call*/) {
  // A failure to open is returned as the error. Success answers with an empty JSON value.
  auto opened = pairing::open_vpn_download();
  if (!opened) return std::move(opened.error());
  return nlohmann::ordered_json();
}

ReplyBody session_status(CommandCall& call) {
  return reply_of(pairing::get_session_status(*call.pairing));
}

ReplyBody answer(CommandCall& call) {
  // "approve" must be a JSON boolean.
  return reply_of(pairing::answer_session(*call.pairing, call.args.at("approve").get<bool>()));
}

// The local USB listings use no state from the call.
ReplyBody usb_devices(CommandCall& /*call*/) { return reply_of(usb::list_usb_devices()); }

ReplyBody usb_environment(CommandCall& /*call*/) { return reply_of(usb::usbip_environment()); }

ReplyBody exportable(CommandCall& call) {
  return reply_of(pairing::list_exportable_devices(*call.pairing));
}

ReplyBody remote_usb(CommandCall& call) {
  return reply_of(pairing::list_remote_usb_devices(*call.pairing));
}

ReplyBody share(CommandCall& call) {
  // Sharing and unsharing name the device by "instanceId".
  return reply_of(pairing::share_usb_device(*call.pairing, text_arg(call, "instanceId")));
}

ReplyBody unshare(CommandCall& call) {
  return reply_of(pairing::unshare_usb_device(*call.pairing, text_arg(call, "instanceId")));
}

ReplyBody attach(CommandCall& call) {
  // Attaching names the device by "busId".
  return reply_of(pairing::attach_usb_device(*call.pairing, text_arg(call, "busId")));
}

ReplyBody detach(CommandCall& call) {
  // A USBip port is a whole number of 0 to 255, refused before the session lock.
  const nlohmann::json& port = call.args.at("port");
  // A value of 3 passes, while 256 or -1 is refused. Because of the range, the later cast to
  // uint8_t keeps the value whole.
  const std::optional<std::int64_t> number = base::json_integer(port, 0, 255);
  // The refusal names the command and "port".
  if (!number) return Error(argument_error_sentence("detach_usb_device", "port"));
  return reply_of(pairing::detach_usb_device(*call.pairing, static_cast<std::uint8_t>(*number)));
}

ReplyBody usb_cleanup(CommandCall& call) { return reply_of(pairing::cleanup_usb(*call.pairing)); }

ReplyBody usb_status(CommandCall& call) { return reply_of(pairing::usbip_status(*call.pairing)); }

ReplyBody end(CommandCall& call) {
  // Ending the session also receives the hooks, the viewer state and the app.
  return reply_of(
      pairing::end_session(*call.pairing, remote_desktop_of(*call.shell), *call.viewer, *call.app));
}

}  // namespace kivo::app::rows
