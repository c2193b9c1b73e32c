// The saved-machines operation lock: a saved-machine operation holds it across its service calls
// while its steps run on different workers; the background loop only tries it and skips its pass
// when it is taken.
#pragma once

#include "base/handoff_lock.h"

namespace kivo::saved {

using OperationLock = base::HandoffLock<>;

}  // namespace kivo::saved
