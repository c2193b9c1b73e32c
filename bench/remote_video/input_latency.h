// What a technician feels: both ends of a session on loopback, the technician's control channel
// moves the customer's pointer, and the time until the technician has received the first frame
// whose pixels show the cursor at its new place (the capture tests' 16-pixel red cursor, looked
// for in each frame received). Printed as the median and 95th percentile over the inputs.
#pragma once

#include "remote/stream_settings.h"

namespace kivo::bench {

void measure_input_latency(const char* name, const remote::StreamSettings& settings, int inputs);

}  // namespace kivo::bench
