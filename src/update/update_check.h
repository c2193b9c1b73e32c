// The update check: fetch and verify the signed manifest, and when it names a newer version,
// bring the running edition's installer verified into the Updates folder. The result is always
// one of the four status words; what the check learnt stays in the UpdateState.
#pragma once

#include <chrono>
#include <string_view>

#include "update/update_settings.h"
#include "update/update_state.h"
#include "update/update_status.h"

namespace kivo::update {

// Runs one whole check: the manifest under the state's check lock, then, when it names a newer
// version, the installer under its download lock, so manifests are fetched one at a time and so
// are installers. The installer becomes the ready one only while the state still names its
// version; when a later check learnt otherwise meanwhile, the answer is what the state now says
// ("up_to_date", or "outdated" with the newer version). Never fails: a failure becomes "outdated"
// or "unavailable" and one journal record.
UpdateStatus check_and_download_update(UpdateState& state, std::string_view edition,
                                       const UpdateSettings& settings = default_update_settings());

// The manifest half of a check alone, for knowledge older than fresh_for (exactly that old still
// counts as fresh). Another check's manifest request may be waited for, never its download; a
// request made while this call waited for the check lock counts as its own, so what it recorded
// is used as it stands, and when it failed, nothing is fetched again. What a fetched manifest
// says lands in the state as a check records it, and a failure is recorded as a check's failure.
void refresh_update_knowledge(UpdateState& state, std::chrono::seconds fresh_for,
                              const UpdateSettings& settings = default_update_settings());

}  // namespace kivo::update
