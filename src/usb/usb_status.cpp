/*
 * Builds the reply of a USB command from the session record: a status word picked by the first
 * rule that matches, a copy of the shares and attachments, and one sentence for the user picked by
 * its own first matching rule. usb_status_json writes that reply with its keys in a fixed order.
 * mark_usb_session_ended changes the record so that the next summary reports a required cleanup.
 */
#include "usb/usb_status.h"

#include <algorithm>

#include "usb/components.h"
#include "usb/json_text.h"

namespace kivo::usb {
namespace {

// The rules are checked in order, so anything unsettled wins over the counts. One verified
// attachment plus one share without a GUID reads "cleanup_required", not "attached". With both
// confirmed it reads "attached", since attachments are checked before shares.
std::string status_word(const UsbSession& usb) {
  const bool unverified = std::ranges::any_of(
      usb.attachments, [](const UsbAttachment& attachment) { return !attachment.verified; });
  const bool unconfirmed =
      std::ranges::any_of(usb.shares, [](const UsbShare& share) { return !share.guid; });
  if (usb.reconfirm_required || usb.cleanup_message || usb.pending_process || unverified ||
      unconfirmed) {
    return "cleanup_required";
  }
  if (!usb.attachments.empty()) return "attached";
  if (!usb.shares.empty()) return "shared";
  // This is reached only when nothing is recorded. The result is "idle" when component_path finds
  // either component.
  if (component_path(UsbComponent::server) || component_path(UsbComponent::client)) return "idle";
  return "unavailable";
}

std::string message_of(const UsbSession& usb) {
  // The cleanup message outranks every other sentence, including the reconfirmation notice.
  if (usb.cleanup_message) return *usb.cleanup_message;
  if (usb.reconfirm_required) {
    return "A proteção do compartilhamento precisa ser reconfirmada. Use Limpar USB antes de "
           "continuar.";
  }
  if (std::ranges::any_of(usb.attachments, [](const UsbAttachment& a) { return a.verified; })) {
    return "Driver confirmou uma importação USB. Valide o dispositivo na aplicação que pretende "
           "usar.";
  }
  if (std::ranges::any_of(usb.shares, [](const UsbShare& share) { return share.forced; })) {
    return "USB compartilhado. Ele fica indisponível neste computador até ser liberado; ao "
           "liberar, o Kivo restaura o driver local.";
  }
  // enabled_profiles adds up what each share's firewall preparation reported, so this sentence
  // appears only after a preparation that reported more than zero.
  if (!usb.shares.empty() && usb.enabled_profiles > 0) {
    return "USB compartilhado somente com o técnico. A proteção da conexão foi preparada "
           "automaticamente.";
  }
  if (!usb.shares.empty()) {
    return "USB compartilhado com acesso restrito ao técnico. Aguarde a importação.";
  }
  return "Nenhuma importação USB confirmada. Se o dispositivo mudar de modo ou instância, "
         "selecione-o novamente.";
}

nlohmann::ordered_json share_json(const UsbShare& share) {
  nlohmann::ordered_json json;
  json["instanceId"] = share.instance_id;
  json["busId"] = share.bus_id;
  json["guid"] = optional_json_text(share.guid);
  json["forced"] = share.forced;
  return json;
}

nlohmann::ordered_json attachment_json(const UsbAttachment& attachment) {
  nlohmann::ordered_json json;
  json["busId"] = attachment.bus_id;
  // An absent port is written as JSON null rather than left out, so every attachment has the same
  // keys.
  json["port"] = attachment.port ? nlohmann::ordered_json(*attachment.port)
                                 : nlohmann::ordered_json(nullptr);
  json["peerIp"] = attachment.peer_ip;
  json["verified"] = attachment.verified;
  return json;
}

}  // namespace

UsbStatus summarize_usb_status(const UsbSession& usb) {
  UsbStatus status;
  status.status = status_word(usb);
  status.shares = usb.shares;
  status.attachments = usb.attachments;
  status.message = message_of(usb);
  return status;
}

nlohmann::ordered_json usb_status_json(const UsbStatus& status) {
  nlohmann::ordered_json json;
  json["status"] = status.status;
  json["shares"] = nlohmann::ordered_json::array();
  for (const UsbShare& share : status.shares) json["shares"].push_back(share_json(share));
  json["attachments"] = nlohmann::ordered_json::array();
  for (const UsbAttachment& attachment : status.attachments) {
    json["attachments"].push_back(attachment_json(attachment));
  }
  json["message"] = status.message;
  return json;
}

void mark_usb_session_ended(UsbSession& usb) {
  // Clearing the flags makes every attachment still recorded count as unverified, so status_word
  // returns "cleanup_required" even when no message is set.
  for (UsbAttachment& attachment : usb.attachments) attachment.verified = false;
  if (usb_has_leftovers(usb)) usb.cleanup_message = std::string(usb_session_ended_sentence);
}

}  // namespace kivo::usb
