// The system's verdict on whether an executable file may be trusted: its embedded signature, or
// a system catalogue that lists the file's hash. Verdicts are the system's own result codes
// (0 = trusted); the program's decision rules over them live in core/authenticode.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kivo::platform {

// Result codes of the trust provider, as unsigned bit patterns.
inline constexpr std::uint32_t trust_verdict_trusted = 0;
inline constexpr std::uint32_t trust_e_nosignature = 0x800B0100;          // no embedded signature
inline constexpr std::uint32_t trust_e_subject_not_trusted = 0x800B0004;  // refused by policy
inline constexpr std::uint32_t trust_e_bad_digest = 0x80096010;           // content changed
inline constexpr std::uint32_t trust_e_system_error = 0x80096001;         // provider unusable

// One file held open for a check. While it lives the file is read only through this handle, so
// the verdicts given for it are about the bytes it holds.
class TrustSubject {
 public:
  TrustSubject() = default;
  TrustSubject(const TrustSubject&) = delete;
  TrustSubject& operator=(const TrustSubject&) = delete;
  virtual ~TrustSubject() = default;

  virtual const std::filesystem::path& path() const = 0;
  // The descriptor the file is held open at, from which a child can run exactly these bytes; -1
  // where programs start only by path.
  virtual int descriptor() const { return -1; }
};

enum class CatalogHashAlgorithm { sha256, sha1 };

// A catalogue found for a hash, as the search hands it out.
using CatalogId = std::uint32_t;

// The catalogue administration context of one hash algorithm. Releasing it releases every
// catalogue context it handed out.
class CatalogSearch {
 public:
  CatalogSearch() = default;
  CatalogSearch(const CatalogSearch&) = delete;
  CatalogSearch& operator=(const CatalogSearch&) = delete;
  virtual ~CatalogSearch() = default;

  // The size in bytes of the subject's catalogue hash; nothing when the query fails.
  virtual std::optional<std::size_t> hash_size(TrustSubject& subject) = 0;
  // The subject's catalogue hash computed into a buffer of buffer_size bytes (the result may be
  // shorter or longer than asked when the file changed); nothing when it cannot be computed.
  virtual std::optional<std::vector<std::uint8_t>> compute_hash(TrustSubject& subject,
                                                                std::size_t buffer_size) = 0;
  // The next catalogue that lists hash, in the system's order (the first on the first call);
  // nothing once there are no more.
  virtual std::optional<CatalogId> next_catalog(std::span<const std::uint8_t> hash) = 0;
  // The file of a catalogue handed out by next_catalog; nothing when its information cannot be
  // read.
  virtual std::optional<std::filesystem::path> catalog_file(CatalogId catalog) = 0;
  // The verdict on the subject as the member member_tag (its hash in uppercase hexadecimal) of
  // the catalogue file.
  virtual std::uint32_t verify_catalog_member(const std::filesystem::path& catalog_file,
                                              std::string_view member_tag,
                                              TrustSubject& subject,
                                              std::span<const std::uint8_t> hash) = 0;
};

class TrustVerifier {
 public:
  virtual ~TrustVerifier() = default;

  // Opens the file for reading, keeping writers and deletion out for as long as the subject
  // lives; nothing when it cannot be opened.
  virtual std::unique_ptr<TrustSubject> open_subject(const std::filesystem::path& path) = 0;
  // The verdict on the subject's embedded signature, without revocation checks.
  virtual std::uint32_t verify_embedded(TrustSubject& subject) = 0;
  // The catalogue administration context of an algorithm; nothing when the system has none.
  virtual std::unique_ptr<CatalogSearch> open_catalog_search(CatalogHashAlgorithm algorithm) = 0;
};

}  // namespace kivo::platform
