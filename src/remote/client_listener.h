// The customer's side of a remote session: the firewall rule that admits only the technician's
// tunnel address, the three listeners on the local tunnel address, the control and data threads,
// and the video channel with its sender on the calling thread.
#pragma once

#include <memory>
#include <string_view>

#include "base/result.h"

namespace kivo::remote {

struct RemoteSession;

inline constexpr std::string_view unidentified_program_sentence =
    "O aplicativo remoto não pôde ser identificado.";

// Runs on the session thread until the session is over; the sentence that ended it, if any. A
// rule it created stays in the session's slot for the session thread to remove.
Result<void> run_remote_listener(const std::shared_ptr<RemoteSession>& session);

}  // namespace kivo::remote
