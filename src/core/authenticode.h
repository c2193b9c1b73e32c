// The signature check that runs immediately before the program starts an outside executable:
// the file must carry a valid embedded signature, or, when it carries none, be listed by a system
// catalogue (SHA-256 catalogues first, then SHA-1).
#pragma once

#include <filesystem>
#include <memory>
#include <utility>

#include "base/result.h"
#include "platform/trust.h"

namespace kivo::core {

// Where the trust in a file came from.
enum class TrustSource { embedded_signature, catalog };

// The at most 32 catalogues tried per hash algorithm before the check gives up.
inline constexpr int max_catalogs_per_algorithm = 32;

// A file that passed the check, still held open: a child started from it runs the bytes that
// were checked, whatever its path names by then.
class CheckedProgram {
 public:
  CheckedProgram(std::shared_ptr<platform::TrustSubject> subject, TrustSource source)
      : subject_(std::move(subject)), source_(source) {}

  const std::filesystem::path& path() const { return subject_->path(); }
  TrustSource source() const { return source_; }
  // Where the file is held open; -1 where the platform starts programs only by path.
  int descriptor() const { return subject_->descriptor(); }

 private:
  std::shared_ptr<platform::TrustSubject> subject_;
  TrustSource source_;
};

// Checks the file with the installed platform's trust verifier, holding it open (no writer, no
// delete) for the whole check and for as long as the result lives. Revocation is never checked.
// Blocking.
Result<CheckedProgram> check_program(const std::filesystem::path& path);

// The same check, for a caller that only needs its verdict.
Result<TrustSource> verify_authenticode(const std::filesystem::path& path);

}  // namespace kivo::core
