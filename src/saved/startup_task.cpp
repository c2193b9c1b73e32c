/*
 * Runs the startup registration in one mode and keeps the state's owed-removal mark in step with
 * the result, so the mark stays set only after a removal that failed.
 */
#include "saved/startup_task.h"

#include "saved/saved_state.h"
#include "saved/startup_registration.h"

namespace kivo::saved {

Result<void> enable_startup_task(SavedMachinesState& state) {
  auto enabled = run_startup_registration(StartupMode::enable);
  // A failed registration leaves the mark as it was.
  if (enabled) state.startup_removal_owed.store(false);
  return enabled;
}

Result<void> remove_startup_task(SavedMachinesState& state) {
  auto removed = run_startup_registration(StartupMode::remove);
  state.startup_removal_owed.store(!removed.has_value());
  return removed;
}

}  // namespace kivo::saved
