/*
 * Tests the update manifest verifier and the helpers tested alongside it: version syntax and
 * ordering, installer URL matching against the allowed origins, and verify_update_manifest on
 * signed envelopes. Each case builds a body with the fixture's helpers (payload_json,
 * signed_envelope, envelope_of). It then runs the body through verify with the test key and
 * origins and compares either the refusal sentence or the returned Manifest fields. The signature
 * tests build Ed25519 signatures by hand with libsodium, to show that verification refuses forms
 * the bare group equation would accept.
 */
#include <sodium.h>

#include <gtest/gtest.h>

#include "update/manifest.h"
#include "update/signature.h"
#include "update/version.h"
#include "manifest_fixture.h"

namespace kivo::update {
namespace {

using namespace test;

// The site origin passed to payload_json and used to build expected URLs; expected_installer_url
// hands URLs back in this form, even when the alternate host was given.
const std::string kOrigin = "https://site.test:8444";

// The key defaults to the fixture's public key; the key-decoding test passes its own 32 bytes so
// an otherwise valid body reaches the key checks.
Result<Manifest> verify(std::string_view body, std::array<std::uint8_t, 32> key = test_public_key()) {
  return verify_update_manifest(bytes_of(body), key, test_origins());
}

// Collapses a result to "ok" or its error sentence, so tables can compare success and each refusal
// with one string equality.
std::string sentence_of(const Result<Manifest>& result) {
  return result ? std::string("ok") : result.error().sentence();
}

// Version 0.3.1 matches the installer URLs these tests build, so a payload made here verifies
// unchanged.
std::string payload_text(std::string_view version = "0.3.1") {
  return payload_json(version, kOrigin).dump();
}

// Valid versions are three dot-separated decimal groups without leading zeros. 99999999 passes
// while 123456789 fails, which bounds a group's size. Spaces, signs, empty groups and letters all
// fail.
TEST(UpdateVersion, SyntaxTable) {
  for (const char* good : {"1.2.3", "0.0.0", "99999999.0.0", "0.2.22"}) {
    EXPECT_TRUE(parse_update_version(good).has_value()) << good;
  }
  for (const char* bad : {"1.2", "1.2.3.4", "01.2.3", "1.02.3", "1..3", "+1.2.3", "123456789.0.0",
                          " 1.2.3", "1.2.3 ", "", "1.2.a", "1.2.-3"}) {
    const auto parsed = parse_update_version(bad);
    // ASSERT stops the case before error() is read from a result that might hold a value.
    ASSERT_FALSE(parsed.has_value()) << bad;
    EXPECT_EQ(parsed.error().sentence(), "Versão de atualização inválida.");
  }
}

TEST(UpdateVersion, NewerThanRunningIsStrictlyGreaterByGroup) {
  EXPECT_FALSE(is_newer_than_running("0.2.22"));
  EXPECT_TRUE(is_newer_than_running("0.2.23"));
  EXPECT_TRUE(is_newer_than_running("0.10.0"));
  EXPECT_FALSE(is_newer_than_running("0.2.9"));
  EXPECT_TRUE(is_newer_than_running("1.0.0"));
  EXPECT_FALSE(is_newer_than_running("nonsense"));
}

// The URL must match the role's file name and version byte for byte. A changed letter case in the
// file or host, a query, a fragment, a missing port, the other role's file or another version all
// give the installer sentence. An unknown role and a bad version each get their own sentence.
TEST(InstallerUrl, SiteAndAlternateFormsOnlyByteForByte) {
  const auto origins = test_origins();
  const std::string path = "/uploads/kivo/Kivo-Cliente-Setup-Leve-0.3.1.exe";
  EXPECT_EQ(*expected_installer_url("client", "0.3.1", kOrigin + path, origins), kOrigin + path);
  // The alternate host comes back in the web site's form.
  EXPECT_EQ(*expected_installer_url("client", "0.3.1", "https://alt.test:8444" + path, origins),
            kOrigin + path);
  EXPECT_EQ(*expected_installer_url("technician", "0.3.1",
                                    kOrigin + "/uploads/kivo/Kivo-Tecnico-Setup-Leve-0.3.1.exe",
                                    origins),
            kOrigin + "/uploads/kivo/Kivo-Tecnico-Setup-Leve-0.3.1.exe");
  for (const std::string& bad :
       {kOrigin + "/uploads/kivo/kivo-Cliente-Setup-Leve-0.3.1.exe", kOrigin + path + "?x=1",
        kOrigin + path + "#f", "https://SITE.test:8444" + path, "https://site.test" + path,
        kOrigin + "/uploads/kivo/Kivo-Tecnico-Setup-Leve-0.3.1.exe",
        kOrigin + "/uploads/kivo/Kivo-Cliente-Setup-Leve-0.3.2.exe"}) {
    const auto url = expected_installer_url("client", "0.3.1", bad, origins);
    ASSERT_FALSE(url.has_value()) << bad;
    EXPECT_EQ(url.error().sentence(), "Instalador de atualização inválido.");
  }
  EXPECT_EQ(expected_installer_url("admin", "0.3.1", kOrigin + path, origins).error().sentence(),
            "Papel de atualização inválido.");
  EXPECT_EQ(expected_installer_url("client", "0.3", kOrigin + path, origins).error().sentence(),
            "Versão de atualização inválida.");
}

// The client URL names the alternate host before signing; the manifest still verifies and reports
// the site form, so callers download from kOrigin. The byte counts 100000 and 100001 come from
// payload_json.
TEST(Manifest, AcceptsASignedManifestAndGivesTheSiteForm) {
  auto payload = payload_json("0.3.1", kOrigin);
  payload["artifacts"]["client"]["url"] =
      "https://alt.test:8444/uploads/kivo/Kivo-Cliente-Setup-Leve-0.3.1.exe";
  const auto manifest = verify(signed_envelope(payload.dump()));
  ASSERT_TRUE(manifest.has_value()) << manifest.error().sentence();
  EXPECT_EQ(manifest->version, "0.3.1");
  EXPECT_EQ(manifest->schema, 1);
  EXPECT_EQ(manifest->client.url, kOrigin + "/uploads/kivo/Kivo-Cliente-Setup-Leve-0.3.1.exe");
  EXPECT_EQ(manifest->client.bytes, 100000U);
  EXPECT_EQ(manifest->technician.bytes, 100001U);
}

TEST(Manifest, SizeLimitIsCheckedBeforeParsing) {
  // Padding with trailing white space keeps the document valid at exactly the limit.
  std::string body = signed_envelope(payload_text());
  // Spaces pad the envelope to exactly 16384 bytes, which still verifies; one more byte gives the
  // limit sentence, so the limit includes 16384.
  body.append(16384 - body.size(), ' ');
  EXPECT_EQ(sentence_of(verify(body)), "ok");
  body.push_back(' ');
  EXPECT_EQ(sentence_of(verify(body)), "Manifesto de atualização excedeu o limite.");
}

TEST(Manifest, EnvelopeAndSignatureTable) {
  const std::string payload = payload_text();
  // One genuine signature over the raw payload bytes, reused by the cases below so each row
  // changes only one thing.
  const auto signature = base::ed25519_sign(kSeed, bytes_of(payload));
  const std::string good_payload64 = base::base64_encode(payload);
  const std::string good_signature64 = base::base64_encode(signature);
  // The '=' padding is stripped; if there was none, the last character is dropped instead, so the
  // unpadded text always differs from the good one.
  std::string unpadded = good_payload64;
  while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
  if (unpadded == good_payload64) unpadded.pop_back();
  // Envelope faults (not JSON, byte-order mark, third or duplicate key, trailing data, unpadded
  // base64) give the manifest sentence. A signature that does not decode to 64 bytes gives the
  // signature sentence. A well-formed signature that does not match the decoded payload bytes
  // exactly is unconfirmed, including one made over the base64 text.
  const struct {
    const char* name;
    std::string body;
    const char* sentence;
  } cases[] = {
      {"not json", "payload", "Manifesto de atualização inválido."},
      {"byte-order mark", "\xEF\xBB\xBF" + signed_envelope(payload),
       "Manifesto de atualização inválido."},
      {"third key",
       R"({"payload":")" + good_payload64 + R"(","signature":")" + good_signature64 +
           R"(","x":1})",
       "Manifesto de atualização inválido."},
      {"duplicate key",
       R"({"payload":")" + good_payload64 + R"(","payload":")" + good_payload64 +
           R"(","signature":")" + good_signature64 + R"("})",
       "Manifesto de atualização inválido."},
      {"trailing data", signed_envelope(payload) + "x", "Manifesto de atualização inválido."},
      {"payload without padding",
       R"({"payload":")" + unpadded + R"(","signature":")" + good_signature64 + R"("})",
       "Manifesto de atualização inválido."},
      {"signature not base64",
       R"({"payload":")" + good_payload64 + R"(","signature":"@@@@"})",
       "Assinatura de atualização inválida."},
      {"signature of 63 bytes",
       R"({"payload":")" + good_payload64 + R"(","signature":")" +
           base::base64_encode(std::span(signature.data(), 63)) + R"("})",
       "Assinatura de atualização inválida."},
      {"signature over the base64 text",
       envelope_of(payload, base::ed25519_sign(kSeed, bytes_of(good_payload64))),
       "A assinatura da atualização não foi confirmada."},
      {"payload changed after signing", envelope_of(payload + " ", signature),
       "A assinatura da atualização não foi confirmada."},
  };
  // The row name is streamed after the check so a failure says which row it was.
  for (const auto& c : cases) EXPECT_EQ(sentence_of(verify(c.body)), c.sentence) << c.name;
}

// Reads a 32-byte little-endian scalar s and writes s + L.
std::array<std::uint8_t, 32> plus_group_order(std::span<const std::uint8_t> s) {
  // Byte 0 is the least significant, matching the scalar's order, so the loop can add byte by byte
  // with a carry.
  static constexpr std::array<std::uint8_t, 32> L = {
      0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
      0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  std::array<std::uint8_t, 32> out{};
  // A sum is at most 255 + 255 + 1 = 511, so the carry is only ever 0 or 1; a carry out of byte 31
  // is dropped.
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = s[i] + L[i] + carry;
    out[i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8U;
  }
  return out;
}

// L is added to the s half of a genuine signature and R is left as signed; verification refuses
// the result, so an s that is not fully reduced is rejected.
TEST(Manifest, StrictSignatureRefusesSPlusL) {
  const std::string payload = payload_text();
  auto signature = base::ed25519_sign(kSeed, bytes_of(payload));
  const auto bigger = plus_group_order(std::span(signature).subspan(32));
  std::copy(bigger.begin(), bigger.end(), signature.begin() + 32);
  EXPECT_EQ(sentence_of(verify(envelope_of(payload, signature))),
            "A assinatura da atualização não foi confirmada.");
}

TEST(Manifest, StrictSignatureRefusesAnIdentityRThatPassesTheEquation) {
  // sodium_init must succeed before the hashing, reduction and scalar multiplication calls below.
  ASSERT_GE(sodium_init(), 0);
  const std::string payload = payload_text();
  const auto key = test_public_key();
  // a: the clamped secret scalar of the seed, reduced modulo L.
  std::array<std::uint8_t, 64> expanded{};
  // The clamping mirrors how the public key is derived from the seed, so [a]B is the test public
  // key and the forged s satisfies the equation against it.
  crypto_hash_sha512(expanded.data(), kSeed.data(), kSeed.size());
  expanded[0] &= 248;
  expanded[31] &= 127;
  expanded[31] |= 64;
  // scalar_reduce reads 64 bytes, so the 32 clamped bytes are zero-extended into wide.
  std::array<std::uint8_t, 64> wide{};
  std::copy_n(expanded.begin(), 32, wide.begin());
  std::array<std::uint8_t, 32> a{};
  crypto_core_ed25519_scalar_reduce(a.data(), wide.data());
  // R = identity (y = 1); k = SHA-512(R || A || M) mod L; s = k·a, so [s]B = R + [k]A holds.
  std::array<std::uint8_t, 32> identity{};
  identity[0] = 1;
  // The hash input is R, then the public key, then the message, the order of the Ed25519
  // challenge.
  std::string hashed(reinterpret_cast<const char*>(identity.data()), 32);
  hashed.append(reinterpret_cast<const char*>(key.data()), 32);
  hashed.append(payload);
  std::array<std::uint8_t, 64> k_wide{};
  crypto_hash_sha512(k_wide.data(), reinterpret_cast<const unsigned char*>(hashed.data()),
                     hashed.size());
  std::array<std::uint8_t, 32> k{};
  crypto_core_ed25519_scalar_reduce(k.data(), k_wide.data());
  std::array<std::uint8_t, 64> signature{};
  std::copy(identity.begin(), identity.end(), signature.begin());
  // With R at the identity, s needs only k and a; no nonce is used.
  crypto_core_ed25519_scalar_mul(signature.data() + 32, k.data(), a.data());

  // The cofactorless equation holds: [s]B equals [k]A.
  std::array<std::uint8_t, 32> sb{};
  std::array<std::uint8_t, 32> ka{};
  // The noclamp variants use the scalars as given. Equal results show the equation holds, so the
  // refusal below comes from rejecting the identity R, not from a failed equation.
  ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(sb.data(), signature.data() + 32), 0);
  ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(ka.data(), k.data(), key.data()), 0);
  ASSERT_EQ(sb, ka);

  EXPECT_EQ(sentence_of(verify(envelope_of(payload, signature))),
            "A assinatura da atualização não foi confirmada.");
}

// The identity key decodes yet leads to an unconfirmed signature, while keys that fail to decode
// give the key sentence instead; y = 3 and the test key both decode.
TEST(Manifest, KeyDecodingAndSmallOrderKeys) {
  const std::string body = signed_envelope(payload_text());
  // The identity point decodes (step 5 passes) but is of small order (step 6 refuses).
  std::array<std::uint8_t, 32> identity{};
  identity[0] = 1;
  EXPECT_TRUE(ed25519_key_decodes(identity));
  EXPECT_EQ(sentence_of(verify(body, identity)), "A assinatura da atualização não foi confirmada.");
  // y = 2 has no x on the curve; y = p is not below the field prime.
  std::array<std::uint8_t, 32> no_root{};
  no_root[0] = 2;
  std::array<std::uint8_t, 32> prime{};
  prime.fill(0xff);
  prime[0] = 0xed;
  prime[31] = 0x7f;
  // Both keys fail decoding, and verify answers with the key sentence, not the signature one, for
  // an otherwise genuine body.
  for (const auto& key : {no_root, prime}) {
    EXPECT_FALSE(ed25519_key_decodes(key));
    EXPECT_EQ(sentence_of(verify(body, key)), "Chave de atualização inválida.");
  }
  std::array<std::uint8_t, 32> three{};
  three[0] = 3;
  EXPECT_TRUE(ed25519_key_decodes(three));
  EXPECT_TRUE(ed25519_key_decodes(test_public_key()));
}

TEST(Manifest, ContentTable) {
  // Each change is applied to a fresh payload that is then signed, so every row carries a valid
  // signature and only content rules are tested.
  const auto with = [](auto change) {
    auto payload = payload_json("0.3.1", kOrigin);
    change(payload);
    return signed_envelope(payload.dump());
  };
  // Malformed content (bad JSON, byte-order mark, extra or missing key, wrong type, fraction,
  // negative, schema 256) gives the content sentence. Schema 2 and publishedAt 0 are well-formed
  // but incompatible. Bytes must lie within 100000 through 52428800, with both bounds passing. The
  // digest must be lower-case, and URLs follow expected_installer_url.
  const struct {
    const char* name;
    std::string body;
    const char* sentence;
  } cases[] = {
      {"payload not json", signed_envelope("{"), "Conteúdo da atualização inválido."},
      {"payload with byte-order mark", signed_envelope("\xEF\xBB\xBF" + payload_text()),
       "Conteúdo da atualização inválido."},
      {"artifact extra key", with([](auto& p) { p["artifacts"]["client"]["size"] = 1; }),
       "Conteúdo da atualização inválido."},
      {"manifest missing key", with([](auto& p) { p.erase("publishedAt"); }),
       "Conteúdo da atualização inválido."},
      {"schema 256", with([](auto& p) { p["schema"] = 256; }), "Conteúdo da atualização inválido."},
      {"schema as text", with([](auto& p) { p["schema"] = "1"; }),
       "Conteúdo da atualização inválido."},
      {"bytes with fraction", with([](auto& p) { p["artifacts"]["client"]["bytes"] = 100000.0; }),
       "Conteúdo da atualização inválido."},
      {"negative publishedAt", with([](auto& p) { p["publishedAt"] = -1; }),
       "Conteúdo da atualização inválido."},
      {"schema 2", with([](auto& p) { p["schema"] = 2; }), "Formato de atualização incompatível."},
      {"publishedAt 0", with([](auto& p) { p["publishedAt"] = 0; }),
       "Formato de atualização incompatível."},
      {"version 0.3", with([](auto& p) { p["version"] = "0.3"; }),
       "Versão de atualização inválida."},
      {"bytes 99999", with([](auto& p) { p["artifacts"]["client"]["bytes"] = 99999; }),
       "Instalador de atualização inválido."},
      {"bytes 52428801", with([](auto& p) { p["artifacts"]["technician"]["bytes"] = 52428801; }),
       "Instalador de atualização inválido."},
      {"upper-case digest",
       with([](auto& p) {
         // The template keyword is needed because p has a dependent type inside the generic
         // lambda.
         auto digest = p["artifacts"]["client"]["sha256"].template get<std::string>();
         digest[0] = 'A';
         p["artifacts"]["client"]["sha256"] = digest;
       }),
       "Instalador de atualização inválido."},
      {"technician names another version",
       with([](auto& p) {
         p["artifacts"]["technician"]["url"] =
             kOrigin + "/uploads/kivo/Kivo-Tecnico-Setup-Leve-0.3.0.exe";
       }),
       "Instalador de atualização inválido."},
      {"url with query",
       with([](auto& p) {
         p["artifacts"]["client"]["url"] =
             kOrigin + "/uploads/kivo/Kivo-Cliente-Setup-Leve-0.3.1.exe?x";
       }),
       "Instalador de atualização inválido."},
      {"bytes at both bounds",
       with([](auto& p) {
         p["artifacts"]["client"]["bytes"] = 100000;
         p["artifacts"]["technician"]["bytes"] = 52428800;
       }),
       "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(sentence_of(verify(c.body)), c.sentence) << c.name;
}

TEST(Manifest, PublishedAtReachesTheWholeUnsignedRange) {
  auto payload = payload_json("0.3.1", kOrigin);
  // The largest unsigned 64-bit value is accepted and reaches published_at unchanged.
  payload["publishedAt"] = UINT64_MAX;
  const auto manifest = verify(signed_envelope(payload.dump()));
  ASSERT_TRUE(manifest.has_value()) << manifest.error().sentence();
  EXPECT_EQ(manifest->published_at, UINT64_MAX);
  // One past it is no integer any more.
  std::string text = payload.dump();
  // The edit is made in the text because the JSON value cannot hold one past UINT64_MAX; the 20
  // digits of the maximum are swapped for the next number up.
  const auto at = text.find("18446744073709551615");
  text.replace(at, 20, "18446744073709551616");
  EXPECT_EQ(sentence_of(verify(signed_envelope(text))), "Conteúdo da atualização inválido.");
}

}  // namespace
}  // namespace kivo::update
