/*
 * Builds the saved-machines state for an edition: the edition is checked, then the HTTPS client is
 * created, then the edition's store is loaded. The one-argument form uses the pinned
 * saved-machines settings and the build's service address.
 */
#include "saved/saved_state.h"

#include "kivo/build_config.h"
#include "saved/sentences.h"
#include "saved/store_file.h"

namespace kivo::saved {

Result<std::shared_ptr<SavedMachinesState>> new_saved_machines_state(std::string_view edition) {
  return new_saved_machines_state(
      edition, core::pinned_client_settings(core::PinnedClientKind::saved_machines),
      build::session_service_url);
}

Result<std::shared_ptr<SavedMachinesState>> new_saved_machines_state(
    std::string_view edition, const core::ClientSettings& settings, std::string service_url) {
  if (edition != "technician" && edition != "client") {
    return error_from_static("Edição inválida.");
  }
  auto client = core::HttpsClient::create(settings);
  // Client creation is tried before the store is loaded, so a client failure leaves the store file
  // unread.
  if (!client) return error_from_static(service_reply_failure);

  auto store = load_saved_store(edition);
  if (!store) return std::unexpected(store.error());

  auto state = std::make_shared<SavedMachinesState>();
  state->edition = std::string(edition);
  state->client = std::move(*client);
  state->service_url = std::move(service_url);
  // Read from the store before the next line moves it into the state.
  state->has_active_grants = has_active_entry(store->entries);
  state->store = std::move(*store);
  return state;
}

}  // namespace kivo::saved
