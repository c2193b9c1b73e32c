// The update check: fetch and verify the signed manifest, and when it names a newer version,
// bring the running edition's installer verified into the Updates folder. The result is always
// one of the four status words; what the check learnt stays in the UpdateState.
#pragma once

#include <string_view>

#include "update/update_settings.h"
#include "update/update_state.h"
#include "update/update_status.h"

namespace kivo::update {

// Runs one whole check; checks of one state run one at a time. Never fails: a failure becomes
// "outdated" or "unavailable" and one journal record.
UpdateStatus check_and_download_update(UpdateState& state, std::string_view edition,
                                       const UpdateSettings& settings = default_update_settings());

}  // namespace kivo::update
