// The version gate that creating and joining a session (and connecting to a saved machine) pass
// first: it makes sure what the program knows about new versions is at most 600 s old, fetching
// the manifest otherwise, and refuses a new session while a newer version is known.
#pragma once

#include <chrono>
#include <functional>

#include "base/result.h"
#include "update/update_settings.h"
#include "update/update_state.h"

namespace kivo::pairing {

// Nothing, or the sentence that asks for the update.
using VersionGate = std::function<Result<void>()>;

// How long a verified manifest counts as fresh (exactly this old still does).
inline constexpr std::chrono::seconds kVersionKnowledgeFresh{600};

// Success, or "Há uma versão mais nova do Vimbo (<version>). Atualize para continuar.". May wait
// for another check's manifest request, whose manifest it then uses, never for an installer
// download.
Result<void> require_current_version(
    update::UpdateState& state,
    const update::UpdateSettings& settings = update::default_update_settings());

}  // namespace kivo::pairing
