// Both editions on the stage, on the person's own display, for the person to drive: the
// technician signs in with the demonstration account printed here, creates a USB or remote code
// and the customer types it. Runs until both main windows are closed (or hidden to the tray) or
// the process is asked to end (SIGINT, SIGTERM, SIGHUP).
#pragma once

namespace kivo::e2e {

class Stage;

// Takes SIGINT, SIGTERM and SIGHUP as the person's wish to end, from now on (programs started
// later get the default again).
void end_on_signals();

// Runs until the windows are closed or an ending signal came; true for the signal: the stage
// that sent it is ending everything then.
bool hand_over(Stage& stage);

}  // namespace kivo::e2e
