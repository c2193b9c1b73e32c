/*
 * Answers two questions about Ed25519 public keys and signatures. ed25519_key_decodes redoes the
 * curve decoding in OpenSSL big-number arithmetic modulo p and returns false wherever the point
 * cannot be decoded. ed25519_verify_strict hands the signature check to libsodium, which
 * ensure_sodium initialises once per process.
 */
#include "update/signature.h"

#include <openssl/bn.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>

namespace kivo::update {
namespace {

using Bn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
using BnCtx = std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)>;

// Each BIGNUM is owned by a Bn that frees it on scope exit, so the early returns below leak
// nothing; an allocation failure throws instead of returning null.
Bn bn() {
  BIGNUM* value = BN_new();
  if (value == nullptr) throw std::bad_alloc();
  return {value, &BN_free};
}

Bn bn_word(BN_ULONG word) {
  auto value = bn();
  BN_set_word(value.get(), word);
  return value;
}

void ensure_sodium() {
  // A function-local static runs sodium_init only once; a failed start stays failed, so every
  // later call throws as well.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

}  // namespace

bool ed25519_key_decodes(std::span<const std::uint8_t, 32> public_key) {
  BnCtx ctx(BN_CTX_new(), &BN_CTX_free);
  if (!ctx) throw std::bad_alloc();
  // p = 2^255 - 19
  auto p = bn();
  BN_set_bit(p.get(), 255);
  BN_sub_word(p.get(), 19);

  std::array<std::uint8_t, 32> y_bytes{};
  std::ranges::copy(public_key, y_bytes.begin());
  // The top bit carries the sign of x and is no part of y, so it is cleared before y is read
  // little-endian.
  const bool x_sign = (y_bytes[31] & 0x80U) != 0;
  y_bytes[31] &= 0x7FU;
  auto y = bn();
  BN_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), y.get());
  // A y of p or above is a non-canonical encoding. For example, thirty-two 0xFF bytes give y =
  // 2^255 - 1 once the sign bit is cleared, which is above p, so the result is false.
  if (BN_cmp(y.get(), p.get()) >= 0) return false;

  // d = -121665 / 121666 mod p
  auto d = bn();
  auto inverse = bn();
  auto minus = bn();
  BN_sub(minus.get(), p.get(), bn_word(121665).get());
  BN_mod_inverse(inverse.get(), bn_word(121666).get(), p.get(), ctx.get());
  BN_mod_mul(d.get(), minus.get(), inverse.get(), p.get(), ctx.get());

  // x^2 = (y^2 - 1) / (d y^2 + 1)
  auto y2 = bn();
  BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get());
  auto u = bn();
  BN_mod_sub(u.get(), y2.get(), BN_value_one(), p.get(), ctx.get());
  auto v = bn();
  BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get());
  BN_mod_add(v.get(), v.get(), BN_value_one(), p.get(), ctx.get());
  auto v_inverse = bn();
  if (BN_mod_inverse(v_inverse.get(), v.get(), p.get(), ctx.get()) == nullptr) return false;
  auto x2 = bn();
  BN_mod_mul(x2.get(), u.get(), v_inverse.get(), p.get(), ctx.get());
  if (BN_is_zero(x2.get())) return !x_sign;  // x = 0 has no negative form

  // Euler's criterion: x^2 has a square root when (x^2)^((p-1)/2) = 1.
  auto exponent = bn();
  // The exponent (p - 1) / 2 is 2^254 - 10; the power is 1 for a nonzero square and p - 1 for a
  // non-square.
  BN_sub(exponent.get(), p.get(), BN_value_one());
  BN_rshift1(exponent.get(), exponent.get());
  auto legendre = bn();
  BN_mod_exp(legendre.get(), x2.get(), exponent.get(), p.get(), ctx.get());
  return BN_is_one(legendre.get()) == 1;
}

bool ed25519_verify_strict(std::span<const std::uint8_t, 32> public_key,
                           std::span<const std::uint8_t> message,
                           std::span<const std::uint8_t, 64> signature) {
  ensure_sodium();
  // libsodium's verification refuses s >= L, small-order and non-canonical R and A.
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     public_key.data()) == 0;
}

}  // namespace kivo::update
