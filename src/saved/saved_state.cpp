#include "saved/saved_state.h"

#include "saved/sentences.h"
#include "saved/store_file.h"

namespace kivo::saved {

Result<std::shared_ptr<SavedMachinesState>> new_saved_machines_state(std::string_view edition) {
  if (edition != "technician" && edition != "client") {
    return error_from_static("Edição inválida.");
  }
  auto client = core::new_pinned_client(core::PinnedClientKind::saved_machines);
  if (!client) return error_from_static(service_reply_failure);

  auto store = load_saved_store(edition);
  if (!store) return std::unexpected(store.error());

  auto state = std::make_shared<SavedMachinesState>();
  state->edition = std::string(edition);
  state->client = std::move(*client);
  state->has_active_grants = has_active_entry(store->entries);
  state->store = std::move(*store);
  return state;
}

}  // namespace kivo::saved
