// The start-at-logon task as the saved-access flows use it: a registration or removal that also
// keeps the state's "removal owed" mark, so a removal that failed is tried again later instead
// of being forgotten.
#pragma once

#include "base/result.h"

namespace kivo::saved {

struct SavedMachinesState;

// Registers the task; success clears the owed removal.
Result<void> enable_startup_task(SavedMachinesState& state);
// Removes the task; a failure marks the removal owed, a success clears the mark.
Result<void> remove_startup_task(SavedMachinesState& state);

}  // namespace kivo::saved
