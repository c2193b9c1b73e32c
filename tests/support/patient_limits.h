// Client limits for a request that is meant to succeed, whatever the load on the machine.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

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

// The same room, except for a test that waits for a stalled reply: with a total limit of its own
// (which also bounds the connection), or the patient one when total is empty.
inline core::ClientSettings with_patient_limits(core::ClientSettings settings,
                                                std::optional<std::chrono::milliseconds> total) {
  settings = with_patient_limits(std::move(settings));
  if (total) {
    settings.connect_timeout = std::min(settings.connect_timeout, *total);
    settings.total_timeout = *total;
  }
  return settings;
}

}  // namespace kivo::test_support
