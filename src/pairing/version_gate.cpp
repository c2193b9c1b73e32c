#include "pairing/version_gate.h"

#include <mutex>
#include <string>

#include "platform/platform.h"
#include "update/update_check.h"

namespace kivo::pairing {
namespace {

bool knowledge_is_fresh(update::UpdateState& state) {
  const std::lock_guard lock(state.last_checked_mutex);
  if (!state.last_checked) return false;
  const auto* clock = platform::current().clock;
  const auto now = clock == nullptr ? base::system_clock().now() : clock->now();
  return now - *state.last_checked <= kVersionKnowledgeFresh;
}

}  // namespace

Result<void> require_current_version(update::UpdateState& state,
                                     const update::UpdateSettings& settings) {
  // The manifest decides; its installer is the page's check's business, never the gate's wait.
  if (!knowledge_is_fresh(state)) update::refresh_update_knowledge(state, settings);
  if (!state.update_available.load()) return {};
  std::string version;
  {
    const std::lock_guard lock(state.latest_version_mutex);
    version = state.latest_version.value_or("");
  }
  return error_from("Há uma versão mais nova do Vimbo (" + version + "). Atualize para continuar.");
}

}  // namespace kivo::pairing
