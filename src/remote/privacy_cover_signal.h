// The word the customer's privacy cover leaves for the session watcher: set when the customer
// ended the attendance with the cover's hotkey, taken with an exchange that leaves false.
#pragma once

#include <atomic>

namespace kivo::remote {

inline std::atomic<bool> privacy_cover_ended_locally{false};

}  // namespace kivo::remote
