// The program's start-up as the two executables run it: start-up with the collaborators of this
// version, over the installed platform and the given web-view host.
#pragma once

#include "core/edition.h"
#include "platform/host.h"

namespace kivo::app {

// Returns the process's exit code.
int run_program(core::Edition edition, int argc, const char* const* argv, platform::Host& host);

}  // namespace kivo::app
