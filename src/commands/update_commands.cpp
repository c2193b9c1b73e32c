/*
 * Runs one update check with download for the edition and settings, and answers the resulting
 * status as page JSON.
 */
#include "commands/update_commands.h"

#include "update/update_check.h"
#include "update/update_status.h"

namespace kivo::update {

nlohmann::ordered_json check_for_update(UpdateState& state, std::string_view edition,
                                        const UpdateSettings& settings) {
  return update_status_json(check_and_download_update(state, edition, settings));
}

}  // namespace kivo::update
