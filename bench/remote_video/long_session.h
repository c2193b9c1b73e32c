// A long moving session between the two ends, each in a process of its own (this program run
// with --end): both sides' resident memory every minute, and at the end the frames sent and those
// acknowledged later than the sender's in-flight wait.
#pragma once

#include <string>

#include "remote/stream_settings.h"

namespace kivo::bench {

void run_long_session(const remote::StreamSettings& settings, int minutes);

// The body of one end's process: runs the side for `seconds` and prints its counters.
int run_end(const std::string& role, const remote::StreamSettings& settings, int seconds);

}  // namespace kivo::bench
