// The command hook: every page call that passed the host's own permission check arrives here on
// the user-interface thread. The edition gate runs first (before the name is matched); then the
// name is matched exactly against the table, the arguments are checked by key and JSON type,
// the states of the row are looked up, and the body runs at once (window commands, answered
// before the hook returns) or as one task on the runtime (answered when the body ends). Every
// call is answered exactly once.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "app/command_table.h"
#include "app/shell.h"
#include "platform/host.h"

namespace kivo::app {

// Handles the call and answers it (now or from its task); false for a name the table does not
// know, which the host then rejects with its own message.
bool dispatch_command(Shell& shell, std::span<const CommandSpec> table, platform::App& app,
                      platform::Invocation& call);

// The host's refusals of a call whose argument is missing or of the wrong JSON type, and of a
// call whose state is not registered. Both name the command.
std::string argument_error_sentence(std::string_view command, std::string_view key);
std::string state_error_sentence(std::string_view command, std::string_view state);

}  // namespace kivo::app
