// Client limits for a request that is meant to succeed, whatever the load on the machine.
#pragma once

#include <algorithm>
#include <chrono>

#include "core/https_client.h"

namespace kivo::test_support {

// A client that trusts the public roots reads the whole system bundle while it connects; on a
// machine loaded several times over, under the sanitizers, that has outlasted the production
// connect limits. Tests whose subject is not a time limit give it this room.
inline core::ClientSettings with_patient_limits(core::ClientSettings settings) {
  settings.connect_timeout = std::chrono::seconds(60);
  settings.total_timeout = std::max<decltype(settings.total_timeout)>(settings.total_timeout,
                                                                      std::chrono::seconds(120));
  return settings;
}

}  // namespace kivo::test_support
