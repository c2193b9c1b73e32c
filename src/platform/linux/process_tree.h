// The processes a child started, as /proc shows them: its descendants, and whatever still holds
// one of its pipes after leaving its tree (a process whose parent ended is handed to another).
#pragma once

#include <sys/types.h>

#include <vector>

namespace kivo::platform {

// The pids below root in the process tree, and the processes (other than the caller) holding a
// descriptor of one of the pipes, with the processes below those; root itself is not listed.
// Processes that end or appear while /proc is read may be missed.
std::vector<pid_t> started_processes(pid_t root, const std::vector<ino_t>& pipes);

}  // namespace kivo::platform
