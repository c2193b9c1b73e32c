#include "platform/linux/data_protection_linux.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/random.h"
#include "platform/protected_files.h"
#include "platform/unique_fd.h"

namespace kivo::platform {
namespace {

using base::Secret;

constexpr std::uint8_t format_version = 1;
constexpr std::size_t key_size = 32;
constexpr std::size_t nonce_size = 12;
constexpr std::size_t tag_size = 16;
constexpr std::size_t header_size = 1 + nonce_size;
constexpr std::size_t overhead = header_size + tag_size;

std::unexpected<ProtectionFault> fail(ProtectionFault fault) { return std::unexpected(fault); }

// Only the owner may have any access; a group or other bit means someone else could read or
// replace what is inside.
bool private_to(const struct stat& st, uid_t owner) {
  return st.st_uid == owner && (st.st_mode & 077) == 0;
}

// Opens the key folder local_data/relative, creating it private to its owner when missing.
// Refuses a link, a non-folder and a folder that is not private to owner.
UniqueFd open_key_folder(const std::filesystem::path& local_data,
                         const std::filesystem::path& relative, uid_t owner) {
  auto dir = open_private_folder(local_data, relative);
  if (!dir) return {};
  struct stat st {};
  if (::fstat(dir->get(), &st) != 0 || !S_ISDIR(st.st_mode) || !private_to(st, owner)) return {};
  return std::move(*dir);
}

// Reads the secret file of the key folder. missing is set when there is none.
std::expected<Secret, ProtectionFault> read_secret(int dir, uid_t owner, bool& missing) {
  missing = false;
  UniqueFd file(::openat(dir, LinuxDataProtection::secret_file_name,
                         O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!file) {
    missing = errno == ENOENT;
    return fail(ProtectionFault::key_unavailable);
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || !private_to(st, owner) ||
      st.st_size != static_cast<off_t>(key_size)) {
    return fail(ProtectionFault::key_unavailable);
  }
  // One byte more than the secret, to notice a file that grew after fstat.
  Secret secret(key_size + 1);
  std::size_t got = 0;
  while (got < secret.size()) {
    auto n = file.read_some(std::as_writable_bytes(secret.span().subspan(got)));
    if (!n) return fail(ProtectionFault::key_unavailable);
    if (*n == 0) break;
    got += *n;
  }
  if (got != key_size) return fail(ProtectionFault::key_unavailable);
  secret.resize(key_size);
  return secret;
}

// Creates the secret file with a new random secret. The file is written under a temporary name
// and linked into place, so no reader ever sees a partial secret, and two processes creating it
// at once agree on the first one linked.
std::expected<Secret, ProtectionFault> create_secret(int dir, uid_t owner) {
  Secret secret(key_size);
  base::random_fill(secret.span());
  // Appended into one string: g++ 12 at -O2 misjudges the temporaries of "+" as an overflow.
  std::string temp(LinuxDataProtection::secret_file_name);
  temp.append(".").append(base::random_hex(8)).append(".tmp");
  {
    UniqueFd file(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           0600));
    if (!file) return fail(ProtectionFault::key_unavailable);
    const bool written = ::fchmod(file.get(), 0600) == 0 &&
                         file.write_all(std::as_bytes(secret.span())).has_value() &&
                         ::fsync(file.get()) == 0;
    if (!written) {
      ::unlinkat(dir, temp.c_str(), 0);
      return fail(ProtectionFault::key_unavailable);
    }
  }
  const bool linked = ::linkat(dir, temp.c_str(), dir, LinuxDataProtection::secret_file_name, 0) == 0;
  const int link_error = errno;
  ::unlinkat(dir, temp.c_str(), 0);
  if (!linked) {
    if (link_error != EEXIST) return fail(ProtectionFault::key_unavailable);
    bool missing = false;
    return read_secret(dir, owner, missing);
  }
  ::fsync(dir);
  return secret;
}

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

bool fits_int(std::size_t n) { return n <= static_cast<std::size_t>(INT_MAX) - overhead; }

}  // namespace

LinuxDataProtection::LinuxDataProtection(std::filesystem::path local_data,
                                         std::filesystem::path relative)
    : local_data_(std::move(local_data)), relative_(std::move(relative)), owner_(::geteuid()) {}

LinuxDataProtection::LinuxDataProtection(const std::filesystem::path& key_folder)
    : LinuxDataProtection(key_folder, ::geteuid()) {}

LinuxDataProtection::LinuxDataProtection(const std::filesystem::path& key_folder, uid_t owner)
    : local_data_(key_folder.parent_path()), relative_(key_folder.filename()), owner_(owner) {}

std::expected<Secret, ProtectionFault> LinuxDataProtection::load_secret() const {
  UniqueFd dir = open_key_folder(local_data_, relative_, owner_);
  if (!dir) return fail(ProtectionFault::key_unavailable);
  bool missing = false;
  auto secret = read_secret(dir.get(), owner_, missing);
  if (!secret && missing) return create_secret(dir.get(), owner_);
  return secret;
}

std::expected<Secret, ProtectionFault> LinuxDataProtection::protect(
    std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> entropy) const {
  if (!fits_int(plaintext.size()) || !fits_int(entropy.size())) {
    return fail(ProtectionFault::cipher_failed);
  }
  auto key = load_secret();
  if (!key) return fail(key.error());

  Secret sealed(plaintext.size() + overhead);
  std::uint8_t* out = sealed.data();
  out[0] = format_version;
  base::random_fill(std::span(out + 1, nonce_size));

  CipherContext context(EVP_CIPHER_CTX_new());
  int length = 0;
  bool ok = context && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr,
                                          nullptr) == 1;
  ok = ok && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN,
                                 static_cast<int>(nonce_size), nullptr) == 1;
  ok = ok && EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key->data(), out + 1) == 1;
  ok = ok && (entropy.empty() || EVP_EncryptUpdate(context.get(), nullptr, &length, entropy.data(),
                                                   static_cast<int>(entropy.size())) == 1);
  std::size_t written = 0;
  if (ok && !plaintext.empty()) {
    ok = EVP_EncryptUpdate(context.get(), out + header_size, &length, plaintext.data(),
                           static_cast<int>(plaintext.size())) == 1;
    written = static_cast<std::size_t>(length);
  }
  ok = ok && EVP_EncryptFinal_ex(context.get(), out + header_size + written, &length) == 1;
  ok = ok && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_size),
                                 out + header_size + plaintext.size()) == 1;
  if (!ok) return fail(ProtectionFault::cipher_failed);
  return sealed;
}

std::expected<Secret, ProtectionFault> LinuxDataProtection::unprotect(
    std::span<const std::uint8_t> sealed, std::span<const std::uint8_t> entropy) const {
  if (sealed.size() < overhead || sealed[0] != format_version) {
    return fail(ProtectionFault::malformed);
  }
  if (!fits_int(sealed.size()) || !fits_int(entropy.size())) {
    return fail(ProtectionFault::malformed);
  }
  auto key = load_secret();
  if (!key) return fail(key.error());

  const std::size_t cipher_size = sealed.size() - overhead;
  const std::uint8_t* nonce = sealed.data() + 1;
  const std::uint8_t* ciphertext = sealed.data() + header_size;
  std::array<std::uint8_t, tag_size> tag{};
  std::copy_n(ciphertext + cipher_size, tag_size, tag.begin());

  // One spare byte so that the output pointer is valid also for an empty plaintext.
  Secret plain(cipher_size + 1);
  CipherContext context(EVP_CIPHER_CTX_new());
  int length = 0;
  bool ok = context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr,
                                          nullptr) == 1;
  ok = ok && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN,
                                 static_cast<int>(nonce_size), nullptr) == 1;
  ok = ok && EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key->data(), nonce) == 1;
  ok = ok && (entropy.empty() || EVP_DecryptUpdate(context.get(), nullptr, &length, entropy.data(),
                                                   static_cast<int>(entropy.size())) == 1);
  std::size_t written = 0;
  if (ok && cipher_size > 0) {
    ok = EVP_DecryptUpdate(context.get(), plain.data(), &length, ciphertext,
                           static_cast<int>(cipher_size)) == 1;
    written = static_cast<std::size_t>(length);
  }
  ok = ok && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_size),
                                 tag.data()) == 1;
  if (!ok) return fail(ProtectionFault::cipher_failed);
  if (EVP_DecryptFinal_ex(context.get(), plain.data() + written, &length) != 1) {
    return fail(ProtectionFault::rejected);
  }
  plain.resize(cipher_size);
  return plain;
}

}  // namespace kivo::platform
