#include "remote/held_input.h"

namespace kivo::remote {

void release_held_input() {}

}  // namespace kivo::remote
