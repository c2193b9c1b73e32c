// What the customer's privacy cover tells the rest of the program: the word it leaves for the
// session watcher, set when the customer ended the attendance with the cover's hotkey and taken
// with an exchange that leaves false; and whether the cover is up and verified now.
#pragma once

#include <atomic>

namespace kivo::remote {

inline std::atomic<bool> privacy_cover_ended_locally{false};

// The cover window is up and verified (privacy_cover.h switches it).
bool cover_active();

}  // namespace kivo::remote
