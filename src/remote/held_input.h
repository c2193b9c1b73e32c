// What the technician's input holds pressed on the customer's desktop. No input is injected yet,
// so there is never anything to release.
#pragma once

namespace kivo::remote {

// Releases every key, button and text unit the remote side holds.
void release_held_input();

}  // namespace kivo::remote
