// The update area's page commands: check_for_update (open in both editions) replies the
// UpdateStatus object; install_update (install.h) starts a verified installer.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "update/install.h"
#include "update/update_settings.h"
#include "update/update_state.h"

namespace kivo::update {

// {"status", "version"} of one whole check for the edition; never fails.
nlohmann::ordered_json check_for_update(UpdateState& state, std::string_view edition,
                                        const UpdateSettings& settings = default_update_settings());

}  // namespace kivo::update
