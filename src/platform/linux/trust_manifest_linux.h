// The trust check on Linux: a manifest of SHA-256 digests stands for the system's signatures and
// catalogues.
//
// The manifest is the file trust/manifest under the Windows root, one line per trusted file:
//   <64 hexadecimal digits>  <kind> <path relative to the Windows root, '/' separated>
// with two spaces after the digest and kind "embedded" (the file counts as carrying its own
// signature) or "catalog" (the file counts as listed by a system catalogue). The manifest must be
// a regular file (not a link) owned by root and writable by nobody else; a manifest that is
// missing, refused or malformed in any line trusts nothing.
//
// Every folder from / down to the manifest and to a trusted file is owned by root and writable
// by neither its group nor others; a manifest in any other folder trusts nothing.
//
// A file is trusted only when it is a regular file owned by root that neither its group nor
// others may write, in such folders (TRUST_E_SUBJECT_NOT_TRUSTED otherwise), the place it was opened at (as the
// open descriptor reports it) lies under the Windows root, and the manifest lists that place
// with the digest of the bytes read through the descriptor. An "embedded" line whose digest
// differs gives TRUST_E_BAD_DIGEST; a file without an "embedded" line gives TRUST_E_NOSIGNATURE,
// so the catalogue search runs: each "catalog" line carrying the file's SHA-256 is one catalogue,
// and it confirms the file only when it names the file's place. No SHA-1 catalogue exists.
//
// The manifest is read again for every verdict; nothing is cached.
#pragma once

#include <filesystem>

#include "platform/trust.h"

namespace kivo::platform {

class ManifestTrustVerifier final : public TrustVerifier {
 public:
  explicit ManifestTrustVerifier(std::filesystem::path windows_root);

  std::unique_ptr<TrustSubject> open_subject(const std::filesystem::path& path) override;
  std::uint32_t verify_embedded(TrustSubject& subject) override;
  std::unique_ptr<CatalogSearch> open_catalog_search(CatalogHashAlgorithm algorithm) override;

  // <windows root>/trust/manifest.
  std::filesystem::path manifest_path() const;

 private:
  std::filesystem::path windows_root_;
};

}  // namespace kivo::platform
