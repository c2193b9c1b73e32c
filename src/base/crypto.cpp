/*
 * Wraps OpenSSL for SHA-256 (one-shot and incremental), HMAC-SHA-256, Ed25519 signing and
 * verification, X25519 key generation and key agreement, and constant-time comparison. Keys and
 * contexts are held in unique_ptr types that call OpenSSL's free functions, so each return path
 * releases them. Failures fall into two kinds. A failure that only lack of memory or a broken
 * library can cause ends the process through require. A refusal of the input returns false or no
 * secret after clearing OpenSSL's error queue.
 */
#include "base/crypto.h"

#include <cstdlib>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "base/bytes.h"
#include "base/random.h"

namespace kivo::base {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const noexcept { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const noexcept { EVP_MD_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// OpenSSL wants a real pointer even for zero bytes.
const std::uint8_t* nonnull(std::span<const std::uint8_t> bytes) {
  static const std::uint8_t none = 0;
  // Any non-null address works here, because the length passed along with it is zero.
  return bytes.empty() ? &none : bytes.data();
}

// A failure that only running out of memory or a broken library can cause.
void require(bool ok) {
  if (!ok) std::abort();
}

// A refusal caused by the input: the library's error queue is emptied so that it is not
// mistaken later for an error of an unrelated call (TLS reads the same queue).
bool refused() {
  ERR_clear_error();
  return false;
}

std::nullopt_t no_secret() {
  ERR_clear_error();
  return std::nullopt;
}

Pkey raw_private(int type, std::span<const std::uint8_t, 32> key) {
  // Returns null when the library refuses the key; each caller checks for that.
  return Pkey(EVP_PKEY_new_raw_private_key(type, nullptr, key.data(), key.size()));
}

std::array<std::uint8_t, 32> raw_public_of(const Pkey& key) {
  std::array<std::uint8_t, 32> out{};
  std::size_t length = out.size();
  // This also aborts unless exactly 32 bytes come back.
  require(key && EVP_PKEY_get_raw_public_key(key.get(), out.data(), &length) == 1 &&
          length == out.size());
  return out;
}

}  // namespace

Sha256Digest sha256(std::span<const std::uint8_t> data) {
  Sha256Digest out{};
  unsigned int length = 0;
  require(EVP_Digest(nonnull(data), data.size(), out.data(), &length, EVP_sha256(), nullptr) == 1);
  return out;
}

Sha256Digest sha256(std::string_view data) { return sha256(byte_span(data)); }

struct Sha256Hasher::Context {
  MdCtx ctx{EVP_MD_CTX_new()};
};

Sha256Hasher::Sha256Hasher() : context_(std::make_unique<Context>()) {
  require(context_->ctx && EVP_DigestInit_ex(context_->ctx.get(), EVP_sha256(), nullptr) == 1);
}

Sha256Hasher::Sha256Hasher(Sha256Hasher&&) noexcept = default;
Sha256Hasher& Sha256Hasher::operator=(Sha256Hasher&&) noexcept = default;
Sha256Hasher::~Sha256Hasher() = default;

void Sha256Hasher::update(std::span<const std::uint8_t> data) {
  // An empty update leaves the digest unchanged, so the library is not called.
  if (data.empty()) return;
  require(EVP_DigestUpdate(context_->ctx.get(), data.data(), data.size()) == 1);
}

void Sha256Hasher::update(std::string_view data) { update(byte_span(data)); }

Sha256Digest Sha256Hasher::finish() {
  Sha256Digest out{};
  unsigned int length = 0;
  require(EVP_DigestFinal_ex(context_->ctx.get(), out.data(), &length) == 1);
  // The context is re-initialised after each digest, so the next update on the same hasher starts
  // a new hash.
  require(EVP_DigestInit_ex(context_->ctx.get(), EVP_sha256(), nullptr) == 1);
  return out;
}

Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  Sha256Digest out{};
  unsigned int length = 0;
  require(HMAC(EVP_sha256(), nonnull(key), static_cast<int>(key.size()), nonnull(data),
               data.size(), out.data(), &length) != nullptr &&
          length == out.size());
  return out;
}

bool ed25519_verify(std::span<const std::uint8_t, 32> public_key,
                    std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t, 64> signature) {
  const Pkey key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  // A public key that the library rejects counts as a failed verification; it does not abort.
  if (!key) return refused();
  const MdCtx ctx(EVP_MD_CTX_new());
  require(ctx != nullptr);
  // Ed25519 hashes the whole message itself, so no digest type is given and the one-shot
  // DigestVerify is used.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return refused();
  if (EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), nonnull(message),
                       message.size()) != 1) {
    return refused();
  }
  return true;
}

std::array<std::uint8_t, 32> ed25519_public_key(std::span<const std::uint8_t, 32> private_key) {
  return raw_public_of(raw_private(EVP_PKEY_ED25519, private_key));
}

std::array<std::uint8_t, 64> ed25519_sign(std::span<const std::uint8_t, 32> private_key,
                                          std::span<const std::uint8_t> message) {
  const Pkey key = raw_private(EVP_PKEY_ED25519, private_key);
  const MdCtx ctx(EVP_MD_CTX_new());
  std::array<std::uint8_t, 64> out{};
  std::size_t length = out.size();
  // Unlike verification, every failure while signing aborts through require.
  require(key && ctx && EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1);
  require(EVP_DigestSign(ctx.get(), out.data(), &length, nonnull(message), message.size()) == 1 &&
          length == out.size());
  return out;
}

X25519KeyPair x25519_generate() {
  Secret private_key(32);
  random_fill(private_key.span());
  // Clamps the scalar as X25519 defines it: clears the three low bits, clears the top bit and sets
  // the bit below it.
  private_key.data()[0] &= 248;
  private_key.data()[31] &= 127;
  private_key.data()[31] |= 64;
  // The public key is derived from the clamped private key.
  const auto public_key = x25519_public_key(std::span<const std::uint8_t, 32>(private_key.data(), 32));
  return X25519KeyPair{std::move(private_key), public_key};
}

std::array<std::uint8_t, 32> x25519_public_key(std::span<const std::uint8_t, 32> private_key) {
  return raw_public_of(raw_private(EVP_PKEY_X25519, private_key));
}

std::optional<Secret> x25519_shared(std::span<const std::uint8_t, 32> private_key,
                                    std::span<const std::uint8_t, 32> peer_public) {
  const Pkey own = raw_private(EVP_PKEY_X25519, private_key);
  const Pkey peer(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public.data(), peer_public.size()));
  require(own != nullptr);
  // A peer key that the library refuses yields no secret.
  if (!peer) return no_secret();
  const PkeyCtx ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
  require(ctx && EVP_PKEY_derive_init(ctx.get()) == 1);
  if (EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1) return no_secret();
  Secret shared(32);
  std::size_t length = shared.size();
  // The library refuses an all-zero result, which a low-order peer key produces.
  if (EVP_PKEY_derive(ctx.get(), shared.data(), &length) != 1 || length != 32) {
    return no_secret();
  }
  // The result is checked again for all zeros here, so an all-zero secret is never returned,
  // whatever the library's behaviour.
  std::uint8_t any = 0;
  for (const std::uint8_t b : shared.span()) any |= b;
  if (any == 0) return std::nullopt;
  return shared;
}

bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  // Sizes are compared in the open; only the contents are compared in constant time.
  if (a.size() != b.size()) return false;
  // Two empty spans are equal without calling CRYPTO_memcmp.
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace kivo::base
