/*
 * Decides whether a file is trusted by checking it against a root-owned manifest of SHA-256
 * digests under the Windows root, and answers with trust verdict codes. open_subject opens the
 * file once. Every later check works through that descriptor: its resolved path from /proc, its
 * owner and folders, and its bytes read with pread. verify_embedded rereads the manifest and looks
 * up an "embedded" line for the file's place. open_catalog_search rereads it and returns a
 * ManifestCatalogSearch whose calls must go in the order next_catalog, catalog_file,
 * verify_catalog_member, because each accepts only what the one before it handed out.
 */
#include "platform/linux/trust_manifest_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/crypto.h"
#include "base/hex.h"
#include "platform/unique_fd.h"

namespace kivo::platform {
namespace {

// A manifest of exactly 1 MiB is read; one byte more and read_whole refuses it.
constexpr std::size_t max_manifest_bytes = 1 << 20;
constexpr std::size_t read_chunk = 32 * 1024;

struct ManifestEntry {
  // Holds the 32 raw bytes decoded from the line's 64 hexadecimal digits.
  base::Sha256Digest digest{};
  bool catalog = false;
  std::string place;  // relative to the Windows root, '/' separated
};

using Manifest = std::vector<ManifestEntry>;

// Owned by root and writable by nobody else.
bool root_only_writable(const struct stat& st) {
  // Any write bit for the group or others refuses the file even when root owns it; the owner's own
  // bits are not looked at.
  return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Where an open descriptor's file lies, as the system resolved it (no links).
std::optional<std::filesystem::path> opened_path(int fd) {
  std::error_code error;
  // The /proc link gives the path the kernel now holds for the descriptor, with links already
  // resolved; a target that is not absolute is refused.
  std::filesystem::path opened =
      std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
  if (error || !opened.is_absolute()) return std::nullopt;
  return opened;
}

// Every folder from the file's own up to / is a folder owned by root that nobody else may write:
// otherwise another user could put other bytes at the file's place (or the place elsewhere)
// between the check and the run.
bool folders_only_root_can_change(int fd) {
  const auto opened = opened_path(fd);
  if (!opened) return false;
  // For /usr/share/app/manifest the loop checks /usr/share/app, /usr/share, /usr and / in turn,
  // and returns true only after / itself has passed.
  std::filesystem::path folder = opened->parent_path();
  for (;;) {
    struct stat st{};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !root_only_writable(st)) {
      return false;
    }
    if (folder == folder.root_path()) return true;
    folder = folder.parent_path();
  }
}

bool valid_place(std::string_view place) {
  // Accepts "System32/drivers/x.sys" but refuses "/a", "a//b", "a/", "./a" and "a/../b".
  if (place.empty() || place.front() == '/') return false;
  while (!place.empty()) {
    const std::size_t slash = place.find('/');
    const std::string_view part = place.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) break;
    place.remove_prefix(slash + 1);
    if (place.empty()) return false;  // a trailing '/'
  }
  return true;
}

std::optional<ManifestEntry> parse_line(std::string_view line) {
  constexpr std::size_t digest_digits = 64;
  // A line needs at least 66 characters, the 64 digits and the two spaces. The kind runs up to the
  // first space after them, and everything after that space, spaces included, is the place.
  if (line.size() < digest_digits + 2 || line.substr(digest_digits, 2) != "  ") return std::nullopt;
  const auto digest = base::hex_decode(line.substr(0, digest_digits));
  // Decoding must give exactly 32 bytes, the size of a SHA-256 digest.
  if (!digest || digest->size() != 32) return std::nullopt;
  std::string_view rest = line.substr(digest_digits + 2);
  const std::size_t space = rest.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view kind = rest.substr(0, space);
  const std::string_view place = rest.substr(space + 1);
  if ((kind != "embedded" && kind != "catalog") || !valid_place(place)) return std::nullopt;
  ManifestEntry entry;
  std::copy(digest->begin(), digest->end(), entry.digest.begin());
  entry.catalog = kind == "catalog";
  entry.place = place;
  return entry;
}

// Reads all of fd from its start, at most limit bytes; nothing on a read error or when the file
// holds more.
std::optional<std::string> read_whole(int fd, std::size_t limit) {
  std::string content;
  std::array<char, read_chunk> buffer{};
  off_t offset = 0;
  for (;;) {
    // pread from an explicit offset leaves the descriptor's own position alone and always reads
    // from byte 0.
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) return content;
    content.append(buffer.data(), static_cast<std::size_t>(got));
    offset += got;
    // The size is checked after each chunk, so up to one 32 KiB chunk past the limit is read
    // before the refusal.
    if (content.size() > limit) return std::nullopt;
  }
}

std::optional<Manifest> read_manifest(const std::filesystem::path& path) {
  // Non-blocking, so a FIFO put in place of the file cannot stall the open.
  const UniqueFd fd(
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
  struct stat st{};
  // O_NOFOLLOW refuses a link as the last path part, and the checks and the read all use the same
  // descriptor, so a file renamed into the path afterwards affects neither.
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !root_only_writable(st) ||
      !folders_only_root_can_change(fd.get())) {
    return std::nullopt;
  }
  const auto content = read_whole(fd.get(), max_manifest_bytes);
  if (!content) return std::nullopt;
  Manifest manifest;
  std::string_view text = *content;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Blank lines are skipped, but a single malformed line refuses the whole manifest.
    if (line.empty()) continue;
    auto entry = parse_line(line);
    if (!entry) return std::nullopt;
    manifest.push_back(std::move(*entry));
  }
  return manifest;
}

class FileSubject final : public TrustSubject {
 public:
  FileSubject(std::filesystem::path path, UniqueFd fd)
      : path_(std::move(path)), fd_(std::move(fd)) {}

  const std::filesystem::path& path() const override { return path_; }
  int descriptor() const override { return fd_.get(); }

  // The file may be trusted at all: a regular file that only root can change, in folders that
  // only root can change.
  bool owner_trusted() const {
    struct stat st{};
    return ::fstat(fd_.get(), &st) == 0 && S_ISREG(st.st_mode) && root_only_writable(st) &&
           folders_only_root_can_change(fd_.get());
  }

  // Where the open file lies relative to the Windows root; nothing outside it.
  std::optional<std::string> place_under(const std::filesystem::path& windows_root) const {
    const auto opened = opened_path(fd_.get());
    if (!opened) return std::nullopt;
    std::error_code error;
    // canonical resolves links in the root so it can be compared with the resolved path from
    // /proc; a root that does not exist fails here.
    const std::filesystem::path root = std::filesystem::canonical(windows_root, error);
    if (error) return std::nullopt;
    const std::filesystem::path relative = opened->lexically_relative(root);
    const std::string place = relative.generic_string();
    // A result beginning with ".." lies outside the root, and an empty or "." result is the root
    // itself; both are refused.
    if (relative.empty() || place == "." || place.starts_with("..")) return std::nullopt;
    return place;
  }

  std::optional<std::vector<std::uint8_t>> digest(const EVP_MD* algorithm) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), algorithm, nullptr) != 1) return std::nullopt;
    std::array<char, read_chunk> buffer{};
    off_t offset = 0;
    for (;;) {
      const ssize_t got = ::pread(fd_.get(), buffer.data(), buffer.size(), offset);
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      if (got == 0) break;
      if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got)) != 1) {
        return std::nullopt;
      }
      offset += got;
    }
    std::vector<std::uint8_t> out(static_cast<std::size_t>(EVP_MD_get_size(algorithm)));
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context.get(), out.data(), &size) != 1) return std::nullopt;
    out.resize(size);
    return out;
  }

  std::optional<std::vector<std::uint8_t>> sha256() const { return digest(EVP_sha256()); }

 private:
  std::filesystem::path path_;
  UniqueFd fd_;
};

// Subjects come only from this verifier's open_subject.
FileSubject* as_file(TrustSubject& subject) { return dynamic_cast<FileSubject*>(&subject); }

bool same_digest(const base::Sha256Digest& listed, std::span<const std::uint8_t> digest) {
  return base::constant_time_equal(listed, digest);
}

class ManifestCatalogSearch final : public CatalogSearch {
 public:
  ManifestCatalogSearch(std::filesystem::path manifest_path, std::filesystem::path windows_root,
                        Manifest manifest, CatalogHashAlgorithm algorithm)
      : manifest_path_(std::move(manifest_path)),
        windows_root_(std::move(windows_root)),
        manifest_(std::move(manifest)),
        algorithm_(algorithm) {}

  std::optional<std::size_t> hash_size(TrustSubject&) override {
    // This gives 32 for SHA-256 and 20 for SHA-1. The SHA-1 hash can be computed, but next_catalog
    // never matches it.
    return static_cast<std::size_t>(EVP_MD_get_size(message_digest()));
  }

  std::optional<std::vector<std::uint8_t>> compute_hash(TrustSubject& subject,
                                                        std::size_t buffer_size) override {
    FileSubject* file = as_file(subject);
    if (file == nullptr) return std::nullopt;
    auto hash = file->digest(message_digest());
    // A hash longer than the caller's buffer_size is refused rather than truncated.
    if (!hash || hash->size() > buffer_size) return std::nullopt;
    return hash;
  }

  std::optional<CatalogId> next_catalog(std::span<const std::uint8_t> hash) override {
    if (algorithm_ != CatalogHashAlgorithm::sha256) return std::nullopt;  // no SHA-1 catalogues
    // cursor_ persists across calls, so each call resumes after the last match and returns every
    // matching "catalog" line once, with its manifest index as its id.
    while (cursor_ < manifest_.size()) {
      const std::size_t index = cursor_++;
      if (manifest_[index].catalog && same_digest(manifest_[index].digest, hash)) {
        listed_.push_back(index);
        return static_cast<CatalogId>(index);
      }
    }
    return std::nullopt;
  }

  std::optional<std::filesystem::path> catalog_file(CatalogId catalog) override {
    // Only ids already returned by next_catalog are accepted. The chosen id becomes current_ for
    // verify_catalog_member, and every catalogue's file is the manifest itself.
    if (std::find(listed_.begin(), listed_.end(), catalog) == listed_.end()) return std::nullopt;
    current_ = catalog;
    return manifest_path_;
  }

  std::uint32_t verify_catalog_member(const std::filesystem::path& catalog_file,
                                      std::string_view member_tag, TrustSubject& subject,
                                      std::span<const std::uint8_t> hash) override {
    FileSubject* file = as_file(subject);
    // Requires an earlier catalog_file call and the same manifest path that call returned.
    if (file == nullptr || !current_ || catalog_file != manifest_path_) return trust_e_system_error;
    if (!file->owner_trusted()) return trust_e_subject_not_trusted;
    const ManifestEntry& entry = manifest_[*current_];
    std::string expected_tag;
    base::append_hex_upper(entry.digest, expected_tag);
    const auto actual = file->sha256();
    const auto place = file->place_under(windows_root_);
    // The tag must be the entry's digest in uppercase hexadecimal, and both the caller's hash and
    // a fresh SHA-256 of the file must equal that digest; a digest mismatch is reported before a
    // wrong place.
    if (member_tag != expected_tag || !same_digest(entry.digest, hash) || !actual ||
        !same_digest(entry.digest, *actual)) {
      return trust_e_bad_digest;
    }
    if (!place || *place != entry.place) return trust_e_subject_not_trusted;
    return trust_verdict_trusted;
  }

 private:
  const EVP_MD* message_digest() const {
    return algorithm_ == CatalogHashAlgorithm::sha256 ? EVP_sha256() : EVP_sha1();
  }

  std::filesystem::path manifest_path_;
  std::filesystem::path windows_root_;
  Manifest manifest_;
  CatalogHashAlgorithm algorithm_;
  std::size_t cursor_ = 0;
  std::vector<CatalogId> listed_;
  std::optional<CatalogId> current_;
};

}  // namespace

ManifestTrustVerifier::ManifestTrustVerifier(std::filesystem::path windows_root)
    : windows_root_(std::move(windows_root)) {}

std::filesystem::path ManifestTrustVerifier::manifest_path() const {
  return windows_root_ / "trust" / "manifest";
}

std::unique_ptr<TrustSubject> ManifestTrustVerifier::open_subject(
    const std::filesystem::path& path) {
  // Non-blocking, so a FIFO put in place of the file cannot stall the open.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat st{};
  // There is no O_NOFOLLOW here, so a link is followed; later checks use the resolved path of the
  // opened file, not path.
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  return std::make_unique<FileSubject>(path, std::move(fd));
}

std::uint32_t ManifestTrustVerifier::verify_embedded(TrustSubject& subject) {
  FileSubject* file = as_file(subject);
  // The manifest is read before the subject is checked, so a missing manifest and a foreign
  // subject both give trust_e_system_error.
  const std::optional<Manifest> manifest = read_manifest(manifest_path());
  if (file == nullptr || !manifest) return trust_e_system_error;
  if (!file->owner_trusted()) return trust_e_subject_not_trusted;
  const auto place = file->place_under(windows_root_);
  // A file outside the Windows root cannot have a manifest line, so it counts as unsigned rather
  // than untrusted.
  if (!place) return trust_e_nosignature;
  for (const ManifestEntry& entry : *manifest) {
    // The first "embedded" line naming this place decides; a second line for the same place is
    // never reached.
    if (entry.catalog || entry.place != *place) continue;
    const auto actual = file->sha256();
    return actual && same_digest(entry.digest, *actual) ? trust_verdict_trusted
                                                        : trust_e_bad_digest;
  }
  return trust_e_nosignature;
}

std::unique_ptr<CatalogSearch> ManifestTrustVerifier::open_catalog_search(
    CatalogHashAlgorithm algorithm) {
  std::optional<Manifest> manifest = read_manifest(manifest_path());
  // A missing or refused manifest gives no search at all.
  if (!manifest) return nullptr;
  return std::make_unique<ManifestCatalogSearch>(manifest_path(), windows_root_,
                                                 std::move(*manifest), algorithm);
}

}  // namespace kivo::platform
