// Process-wide signal dispositions. A write to a pipe or socket whose reader has gone must fail
// with an error, not end the program, so SIGPIPE is ignored once at start (and by every test
// program before it runs children). Children are started with the default disposition again.
#pragma once

namespace kivo::platform {

// Idempotent and thread-safe.
void ignore_sigpipe();

}  // namespace kivo::platform
