#include "remote/privacy_cover.h"

namespace kivo::remote {

bool cover_active() { return false; }

void hide_privacy_cover() {}

}  // namespace kivo::remote
