#include "pairing/version_gate.h"

#include <mutex>
#include <string>

#include "update/update_check.h"

namespace kivo::pairing {

Result<void> require_current_version(update::UpdateState& state,
                                     const update::UpdateSettings& settings) {
  // The manifest decides; its installer is the page's check's business, never the gate's wait.
  update::refresh_update_knowledge(state, kVersionKnowledgeFresh, settings);
  if (!state.update_available.load()) return {};
  std::string version;
  {
    const std::lock_guard lock(state.latest_version_mutex);
    version = state.latest_version.value_or("");
  }
  return error_from("Há uma versão mais nova do Vimbo (" + version + "). Atualize para continuar.");
}

}  // namespace kivo::pairing
