// The process's umask set for a scope, so a test can show what files and folders get under the
// mask most systems use, whatever the mask of the machine running it.
#pragma once

#include <sys/stat.h>

namespace kivo::test_support {

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous_;
};

}  // namespace kivo::test_support
