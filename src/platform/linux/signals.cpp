/*
 * Ignores SIGPIPE process-wide, so writes to a closed peer fail with EPIPE.
 */
#include "platform/signals.h"

#include <csignal>

namespace kivo::platform {

void ignore_sigpipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace kivo::platform
