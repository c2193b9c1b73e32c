// The version gate that creating and joining a session pass first: it refuses a new session
// while a newer version of the program is known. The program carries no update check, so no
// newer version is ever known and every session passes.
#pragma once

#include <functional>

#include "base/result.h"

namespace kivo::pairing {

// Nothing, or the sentence that asks for the update.
using VersionGate = std::function<Result<void>()>;

// The gate of a program without an update check: every version is current.
inline Result<void> require_current_version() { return {}; }

}  // namespace kivo::pairing
