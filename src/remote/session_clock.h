// The clock of remote sessions: the installed platform's, and milliseconds since an instant.
#pragma once

#include <cstdint>

#include "base/clock.h"

namespace kivo::remote {

base::Clock& remote_clock();

// Whole milliseconds from since to now, 0 when now lies before since, saturating.
std::uint64_t elapsed_ms(base::MonoTime since, base::MonoTime now);

}  // namespace kivo::remote
