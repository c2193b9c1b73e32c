#include "platform/platform.h"

namespace kivo::platform {
namespace {
Platform installed;
}

Platform& current() { return installed; }

void install(const Platform& platform) { installed = platform; }

}  // namespace kivo::platform
