// The signature check that runs immediately before the program starts an outside executable:
// the file must carry a valid embedded signature, or, when it carries none, be listed by a system
// catalogue (SHA-256 catalogues first, then SHA-1).
#pragma once

#include <filesystem>

#include "base/result.h"

namespace kivo::core {

// Where the trust in a file came from.
enum class TrustSource { embedded_signature, catalog };

// The at most 32 catalogues tried per hash algorithm before the check gives up.
inline constexpr int max_catalogs_per_algorithm = 32;

// Checks the file with the installed platform's trust verifier, holding it open (no writer, no
// delete) for the whole check. Revocation is never checked. Blocking.
Result<TrustSource> verify_authenticode(const std::filesystem::path& path);

}  // namespace kivo::core
