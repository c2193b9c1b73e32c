#include "pairing/empty_usb_session.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "base/json.h"
#include "core/https_client.h"
#include "core/journal.h"
#include "pairing/pairing_session.h"
#include "pairing/pairing_state.h"
#include "pairing/service_protocol.h"

namespace kivo::pairing {
namespace {

void require_empty_record(const UsbSession& usb) {
  if (!usb.shares.empty() || !usb.attachments.empty() || usb.firewall_rule) {
    throw std::logic_error("a USB record holds shares, attachments or a rule this build never makes");
  }
}

// The service's catalogue holds no device: {"devices": []}, other members ignored.
bool is_empty_catalog(const nlohmann::json& reply) {
  if (!reply.is_object()) return false;
  const auto* devices = base::find_member(reply, "devices");
  return devices != nullptr && devices->is_array() && devices->empty();
}

bool publish_empty_catalog(const PairingState& state, const PairingSession& session) {
  core::HttpRequest request(core::HttpMethod::post, state.url("/v1/session/usb-catalog"));
  request.bearer(session.token);
  request.json_body(nlohmann::json{{"devices", nlohmann::json::array()}});
  request.limit(usb_catalog_time_limit);
  const auto response = exchange_with_service(*state.client, request);
  if (!response) return false;
  const auto reply = service_reply_json(*response);
  return reply && is_empty_catalog(*reply);
}

}  // namespace

void mark_usb_session_ended(UsbSession& usb) {
  for (auto& attachment : usb.attachments) attachment.verified = false;
  if (usb_has_leftovers(usb)) usb.cleanup_message = std::string(usb_session_ended_sentence);
}

Result<void> cleanup_usb_session(UsbSession& usb) {
  if (usb.pending_process) {
    if (!usb.pending_process->has_ended()) {
      return error_from_static(
          "Uma operação USB ainda está em andamento no Windows. Aguarde para limpar.");
    }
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

void republish_empty_usb_catalog(PairingState& state, PairingSession& session) {
  const auto& view = session.status;
  if (view.mode != "usb" || state.role != "client" || view.status != "approved") return;
  if (session.published_names && session.published_names->empty()) return;
  core::DiagnosticEvent event("usb.catalog_names_publish", "error");
  if (!publish_empty_catalog(state, session)) {
    event.set_reason("metadata_unavailable");
    return;
  }
  event.set_outcome("ok");
  event.set_count(0);
  session.published_names = std::vector<NamedDevice>{};
}

}  // namespace kivo::pairing
