// The status reply the customer's control receiver sends at most once a second: the requested
// and effective settings, the measured round trip and encode time, the bit rate of the frames
// sent in the last two seconds, and whether the privacy cover is shown.
#pragma once

#include "remote/control_messages.h"

namespace kivo::remote {

struct RemoteSession;

// Trims the session's sent-bytes window to the last two seconds on the way.
StatusReply control_status_reply(RemoteSession& session);

}  // namespace kivo::remote
