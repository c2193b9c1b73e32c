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

Result<void> require_current_version(update::UpdateState& state, std::string_view edition,
                                     const update::UpdateSettings& settings) {
  // What the check found is in the state; its status word does not matter here.
  if (!knowledge_is_fresh(state)) (void)update::check_and_download_update(state, edition, settings);
  if (!state.update_available.load()) return {};
  std::string version;
  {
    const std::lock_guard lock(state.latest_version_mutex);
    version = state.latest_version.value_or("");
  }
  return error_from("Há uma versão mais nova do Vimbo (" + version + "). Atualize para continuar.");
}

}  // namespace kivo::pairing
