#include "usb/usb_sharing.h"

#include <algorithm>
#include <array>

#include "base/clock.h"
#include "base/letter_case.h"
#include "core/journal.h"
#include "usb/components.h"
#include "usb/exportable_devices.h"
#include "usb/firewall_policy.h"
#include "usb/firewall_preparation.h"
#include "usb/usb_import.h"
#include "usb/usb_script_runner.h"
#include "usb/usb_scripts.h"

namespace kivo::usb {
namespace {

const ServerDevice* entry_of(std::span<const ServerDevice> state, std::string_view instance_id) {
  const auto found = std::ranges::find_if(state, [&](const ServerDevice& entry) {
    return base::equals_ignoring_ascii_case(entry.instance_id, instance_id);
  });
  return found == state.end() ? nullptr : &*found;
}

// The bus id bound for another instance: usbipd-win bound what sat on the port when the prompt
// was answered, not necessarily the device the page chose.
const ServerDevice* changed_device(std::span<const ServerDevice> state, std::string_view bus_id,
                                   std::string_view instance_id) {
  const auto found = std::ranges::find_if(state, [&](const ServerDevice& entry) {
    return entry.bus_id && *entry.bus_id == bus_id &&
           !base::equals_ignoring_ascii_case(entry.instance_id, instance_id) &&
           entry.persisted_guid.has_value();
  });
  return found == state.end() ? nullptr : &*found;
}

Result<void> create_session_rule(UsbSession& usb, const UsbConnection& connection,
                                 const std::filesystem::path& usbipd) {
  const std::string name = make_session_rule_name(connection.session_id);
  ScriptReach reach = ScriptReach::not_started;
  const auto created = run_usb_script(usb, rule_creation_script(name, connection, usbipd),
                                      "usb.firewall_create", &reach);
  // Recorded once the script ran, so the cleanup removes the rule: a run that ended non-zero
  // may have made it, or found a marked rule of this name already there, and the removal only
  // touches a marked rule and ends well when there is none. A script that never reached Windows
  // made nothing, and the next share must create the rule itself.
  if (reach != ScriptReach::not_started) usb.firewall_rule = name;
  if (!created) return created;
  // A rule that the effective policy does not confirm is never used: the next share needs the
  // cleanup first, which removes it.
  if (auto verified = verify_firewall_rule(connection, usbipd, *usb.firewall_rule); !verified) {
    usb.cleanup_message = verified.error().sentence();
    return verified;
  }
  return query_firewall_policy(connection, usbipd);
}

void remove_share(UsbSession& usb, std::size_t index) {
  usb.shares.erase(usb.shares.begin() + static_cast<std::ptrdiff_t>(index));
  usb.cleanup_message.reset();
  if (usb.shares.empty()) {
    usb.reconfirm_required = false;
    usb.protection_checked_at.reset();
  }
}

// The binding usbipd-win shows for the share, released when it is the session's own.
Result<void> release_binding(UsbSession& usb, const UsbShare& share, const ServerDevice& entry) {
  const std::string& guid = *entry.persisted_guid;
  if (share.guid && !base::equals_ignoring_ascii_case(*share.guid, guid)) {
    return error_from_static(
        "O compartilhamento mudou fora do Kivo. Nenhuma configuração externa foi removida.");
  }
  if (!is_guid_text(guid)) return error_from_static("GUID de compartilhamento inválido.");
  if (entry.bus_id && entry.client_ip) {
    const auto usbipd = check_component_version(UsbComponent::server);
    if (!usbipd) return std::unexpected(usbipd.error());
    const std::array<std::string, 3> detach{"detach", "--busid", *entry.bus_id};
    if (auto detached = run_engine_operation(*usbipd, detach); !detached) {
      return std::unexpected(detached.error());
    }
  }
  const auto usbipd = check_component_version(UsbComponent::server);
  if (!usbipd) return std::unexpected(usbipd.error());
  return unbind_share(usb, *usbipd, guid);
}

// Keeps the record at index as the session's one record of its instance: any other record of
// that instance describes a binding usbipd-win no longer shows for it (the instance has one entry,
// one binding), so a release always finds the binding the session made. Returns the record's
// index after the others left.
std::size_t keep_one_record(UsbSession& usb, std::size_t index) {
  for (std::size_t at = usb.shares.size(); at-- > 0;) {
    if (at != index && base::equals_ignoring_ascii_case(usb.shares[at].instance_id,
                                                       usb.shares[index].instance_id)) {
      usb.shares.erase(usb.shares.begin() + static_cast<std::ptrdiff_t>(at));
      if (at < index) --index;
    }
  }
  return index;
}

// A new share of an instance the session already records replaces that record: the listing
// refuses an instance still bound, so the old record's binding is gone.
std::size_t record_share(UsbSession& usb, UsbShare share) {
  usb.shares.push_back(std::move(share));
  return keep_one_record(usb, usb.shares.size() - 1);
}

bool still_held(std::span<const ServerDevice> state, const UsbShare& share) {
  return std::ranges::any_of(state, [&](const ServerDevice& entry) {
    const bool same_binding = share.guid && entry.persisted_guid &&
                              base::equals_ignoring_ascii_case(*entry.persisted_guid, *share.guid);
    const bool forced =
        entry.forced && base::equals_ignoring_ascii_case(entry.instance_id, share.instance_id);
    return same_binding || forced;
  });
}

}  // namespace

bool state_has_instance(std::span<const ServerDevice> state, std::string_view instance_id,
                        std::string_view guid) {
  return std::ranges::any_of(state, [&](const ServerDevice& entry) {
    return base::equals_ignoring_ascii_case(entry.instance_id, instance_id) &&
           entry.persisted_guid && *entry.persisted_guid == guid && entry.forced;
  });
}

Result<UsbStatus> share_device(UsbSession& usb, const UsbConnection& connection,
                               std::string_view instance_id) {
  core::DiagnosticEvent event("usb.share", "error");
  if (auto valid = validate_usb_connection(connection); !valid) return std::unexpected(valid.error());
  if (auto valid = parse_instance_id(instance_id); !valid) return std::unexpected(valid.error());
  if (auto settled = settle_pending_usb_process(usb); !settled) {
    return std::unexpected(settled.error());
  }
  // A bind never confirmed may hold a binding the record cannot name yet: only the cleanup,
  // which adopts what usbipd-win shows for it, may settle it before another share, as it settles
  // whatever a cleanup message stands for.
  const bool unconfirmed =
      std::ranges::any_of(usb.shares, [](const UsbShare& share) { return !share.guid; });
  if (usb.cleanup_message || unconfirmed) {
    return error_from_static("Conclua a limpeza USB anterior antes de compartilhar novamente.");
  }
  const auto rows = collect_exportable_devices(usb);
  if (!rows) return std::unexpected(rows.error());
  const auto row = std::ranges::find_if(*rows, [&](const ExportableDevice& candidate) {
    return base::equals_ignoring_ascii_case(candidate.instance_id, instance_id);
  });
  if (row == rows->end()) {
    return error_from_static("A instância USB selecionada não está mais presente. Atualize a lista.");
  }
  if (!row->eligible) return error_from(row->blocked_reason.value_or("Dispositivo bloqueado."));
  if (row->shared) {
    return error_from_static(
        "Este dispositivo já está compartilhado. Restaure-o antes de tentar novamente.");
  }
  if (!row->bus_id) return error_from_static("Porta USB indisponível.");
  const std::string bus_id = *row->bus_id;
  if (auto valid = validate_bus_id(bus_id); !valid) return std::unexpected(valid.error());

  const auto usbipd = check_component_version(UsbComponent::server);
  if (!usbipd) return std::unexpected(usbipd.error());
  const auto usbdk = usbdk_filter_present();
  if (!usbdk) return std::unexpected(usbdk.error());
  {
    core::DiagnosticEvent policy("usb.bind_policy", "ok");
    policy.set_reason(*usbdk ? core::FixedText("usbdk_device_driver")
                             : core::FixedText("normal_usb_monitor"));
  }
  const auto enabled = prepare_firewall();
  if (!enabled) return std::unexpected(enabled.error());
  usb.enabled_profiles += *enabled;
  if (auto isolated = query_firewall_policy(connection, *usbipd); !isolated) {
    return std::unexpected(isolated.error());
  }
  usb.reconfirm_required = false;
  usb.connection = connection;
  if (!usb.firewall_rule) {
    if (auto rule = create_session_rule(usb, connection, *usbipd); !rule) {
      return std::unexpected(rule.error());
    }
  }

  const std::size_t index =
      record_share(usb, UsbShare{std::string(instance_id), bus_id, std::nullopt, false, false});
  ScriptReach reach = ScriptReach::not_started;
  const auto bound =
      run_usb_script(usb, bind_script(*usbipd, instance_id, bus_id), "usb.bind", &reach);
  // A bind that ended non-zero stopped at its own check or at usbipd-win's refusal: it made no
  // binding, and whatever usbipd-win shows for the device belongs to another.
  usb.shares[index].bind_may_have_run = reach == ScriptReach::may_have_run;
  if (!bound) {
    usb.cleanup_message = bound.error().sentence();
    return std::unexpected(bound.error());
  }

  const auto state = read_usbipd_state();
  if (!state) return std::unexpected(state.error());
  if (const ServerDevice* other = changed_device(*state, bus_id, instance_id)) {
    usb.shares[index].instance_id = other->instance_id;
    usb.shares[index].guid = other->persisted_guid;
    keep_one_record(usb, index);
    const std::string other_instance = other->instance_id;
    const auto released = unshare_device(usb, other_instance);
    if (!released) return std::unexpected(released.error());
    return error_from_static(
        "O dispositivo mudou durante a autorização. O compartilhamento foi desfeito; selecione a "
        "instância atual novamente.");
  }
  const ServerDevice* entry = entry_of(*state, instance_id);
  if (entry == nullptr || !entry->persisted_guid) {
    return error_from_static(
        "O componente não confirmou o compartilhamento. Use Limpar USB antes de tentar novamente.");
  }
  if (!is_guid_text(*entry->persisted_guid)) {
    return error_from_static("O componente retornou um GUID de compartilhamento inválido.");
  }
  const std::string guid = *entry->persisted_guid;
  usb.shares[index].guid = guid;

  if (*usbdk) {
    usb.shares[index].forced = true;
    if (auto forced = run_forced_bind(forced_bind_script(*usbipd, instance_id, bus_id, guid), usb);
        !forced) {
      return std::unexpected(rollback_forced_bind(usb, instance_id, forced.error()));
    }
    const auto confirmed = read_usbipd_state();
    if (!confirmed) {
      return std::unexpected(rollback_forced_bind(usb, instance_id, confirmed.error()));
    }
    if (!state_has_instance(*confirmed, instance_id, guid)) {
      return std::unexpected(rollback_forced_bind(
          usb, instance_id,
          Error("O Windows não confirmou o driver exclusivo deste USB. Use Limpar USB para "
                "restaurar o dispositivo antes de tentar novamente.")));
    }
  }
  usb.cleanup_message.reset();
  usb.protection_checked_at = usb_clock().now();
  event.set_outcome("ok");
  return summarize_usb_status(usb);
}

Error rollback_forced_bind(UsbSession& usb, std::string_view instance_id, const Error& failure) {
  core::DiagnosticEvent event("usb.bind_force_rollback", "error");
  const auto released = unshare_device(usb, instance_id);
  std::string sentence = failure.sentence() + " ";
  if (released) {
    event.set_outcome("ok");
    event.set_reason("owned_binding_released");
    sentence += "A tentativa de compartilhamento foi desfeita.";
  } else {
    event.set_reason("cleanup_required");
    sentence += "A restauração ainda precisa ser concluída: " + released.error().sentence();
  }
  usb.cleanup_message = sentence;
  return Error(std::move(sentence));
}

Result<UsbStatus> unshare_device(UsbSession& usb, std::string_view instance_id) {
  if (auto settled = settle_pending_usb_process(usb); !settled) {
    return std::unexpected(settled.error());
  }
  const auto found = std::ranges::find_if(usb.shares, [&](const UsbShare& share) {
    return base::equals_ignoring_ascii_case(share.instance_id, instance_id);
  });
  if (found == usb.shares.end()) {
    return error_from_static("Este compartilhamento não pertence à sessão Kivo.");
  }
  const auto index = static_cast<std::size_t>(found - usb.shares.begin());
  // A bind that never took effect made no binding: whatever usbipd-win shows belongs to another.
  if (!found->guid && !found->bind_may_have_run) {
    remove_share(usb, index);
    return summarize_usb_status(usb);
  }
  const UsbShare share = *found;

  const auto state = read_usbipd_state();
  if (!state) return std::unexpected(state.error());
  if (const ServerDevice* entry = entry_of(*state, instance_id); entry && entry->persisted_guid) {
    if (auto released = release_binding(usb, share, *entry); !released) {
      return std::unexpected(released.error());
    }
  }
  const auto after = read_usbipd_state();
  if (!after) return std::unexpected(after.error());
  if (still_held(*after, share)) {
    return error_from_static(
        "O Windows ainda mantém o compartilhamento ou o driver exclusivo deste USB. Tente limpar "
        "novamente; o registro da operação foi preservado.");
  }
  remove_share(usb, index);
  return summarize_usb_status(usb);
}

Result<UsbStatus> cleanup_usb_session(UsbSession& usb) {
  if (auto settled = settle_pending_usb_process(usb); !settled) {
    return std::unexpected(settled.error());
  }
  const auto failed = [&usb](const Error& error) {
    usb.cleanup_message = error.sentence();
    return std::unexpected(error);
  };
  while (!usb.attachments.empty()) {
    if (auto detached = detach_attachment(usb, 0); !detached) return failed(detached.error());
  }
  while (!usb.shares.empty()) {
    const std::string instance_id = usb.shares.front().instance_id;
    if (auto released = unshare_device(usb, instance_id); !released) {
      return failed(released.error());
    }
  }
  if (usb.firewall_rule) {
    if (auto removed = run_usb_script(usb, rule_removal_script(*usb.firewall_rule),
                                      "usb.firewall_remove");
        !removed) {
      return std::unexpected(removed.error());
    }
    usb.firewall_rule.reset();
  }
  usb.connection.reset();
  usb.cleanup_message.reset();
  usb.protection_checked_at.reset();
  usb.reconfirm_required = false;
  return summarize_usb_status(usb);
}

Result<UsbStatus> detach_port(UsbSession& usb, std::uint8_t port) {
  const auto found = std::ranges::find_if(usb.attachments, [port](const UsbAttachment& attachment) {
    return attachment.port && *attachment.port == port;
  });
  if (found == usb.attachments.end()) {
    return error_from_static("A porta não pertence à sessão Kivo atual.");
  }
  if (auto detached =
          detach_attachment(usb, static_cast<std::size_t>(found - usb.attachments.begin()));
      !detached) {
    return std::unexpected(detached.error());
  }
  usb.cleanup_message.reset();
  return summarize_usb_status(usb);
}

}  // namespace kivo::usb
