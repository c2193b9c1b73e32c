/*
 * Checks a downloaded update manifest in layers: the body's size, then a JSON envelope of two
 * base64 strings, then an Ed25519 signature over the decoded payload bytes with the 32-byte key,
 * and only then the payload itself as a record of exact members. The manifest is accepted only
 * with schema 1, a nonzero publishedAt, a version that parses and two artifacts whose size,
 * lowercase digest and download URL pass; each URL is rewritten to the main site's form.
 */
#include "update/manifest.h"

#include <optional>

#include "base/base64.h"
#include "base/json.h"
#include "kivo/build_config.h"
#include "update/signature.h"
#include "update/version.h"

namespace kivo::update {
namespace {

constexpr std::string_view kTooLarge = "Manifesto de atualização excedeu o limite.";
constexpr std::string_view kBadEnvelope = "Manifesto de atualização inválido.";
constexpr std::string_view kBadSignatureText = "Assinatura de atualização inválida.";
constexpr std::string_view kBadKey = "Chave de atualização inválida.";
constexpr std::string_view kNotConfirmed = "A assinatura da atualização não foi confirmada.";
constexpr std::string_view kBadContent = "Conteúdo da atualização inválido.";
constexpr std::string_view kIncompatible = "Formato de atualização incompatível.";
constexpr std::string_view kBadInstaller = "Instalador de atualização inválido.";
constexpr std::string_view kBadRole = "Papel de atualização inválido.";

using nlohmann::json;

// One JSON object with exactly these members, under the strict reader: nothing but white space
// after it, no duplicate, no byte-order mark (the strict reader alone would skip one).
std::optional<json> read_record(std::string_view text,
                                std::initializer_list<std::string_view> members) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  auto value = base::parse_json_strict(text);
  // Equal size plus members_within means exactly the listed names: with members a and b, an object
  // with a and c fails the second test and one with only a fails the first.
  if (!value || !value->is_object() || value->size() != members.size() ||
      !base::members_within(*value, members)) {
    return std::nullopt;
  }
  return std::move(*value);
}

bool exact_members(const json& value, std::initializer_list<std::string_view> members) {
  return value.is_object() && value.size() == members.size() &&
         base::members_within(value, members);
}

bool is_lower_hex_digest(std::string_view text) {
  // A SHA-256 digest written as 64 hex digits; uppercase letters are refused, so AB in place of ab
  // fails.
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<Artifact> read_artifact(const json& value) {
  if (!exact_members(value, {"url", "sha256", "bytes"})) return std::nullopt;
  const auto& url = value.at("url");
  const auto& sha = value.at("sha256");
  if (!url.is_string() || !sha.is_string()) return std::nullopt;
  // Any unsigned 64-bit count passes here; the installer size limits are applied later in
  // check_artifact.
  const auto bytes = base::json_unsigned(value.at("bytes"), UINT64_MAX);
  if (!bytes) return std::nullopt;
  return Artifact{url.get<std::string>(), sha.get<std::string>(), *bytes};
}

std::optional<Manifest> read_manifest(std::string_view text) {
  const auto value = read_record(text, {"schema", "version", "publishedAt", "artifacts"});
  if (!value) return std::nullopt;
  // Capped at 255 so the cast to uint8_t below cannot truncate.
  const auto schema = base::json_unsigned(value->at("schema"), 255);
  const auto published = base::json_unsigned(value->at("publishedAt"), UINT64_MAX);
  const auto& version = value->at("version");
  const auto& artifacts = value->at("artifacts");
  if (!schema || !published || !version.is_string() ||
      !exact_members(artifacts, {"client", "technician"})) {
    return std::nullopt;
  }
  auto client = read_artifact(artifacts.at("client"));
  auto technician = read_artifact(artifacts.at("technician"));
  if (!client || !technician) return std::nullopt;
  return Manifest{static_cast<std::uint8_t>(*schema), version.get<std::string>(), *published,
                  std::move(*client), std::move(*technician)};
}

Result<void> check_artifact(std::string_view edition, const std::string& version,
                            Artifact& artifact, const SiteOrigins& origins) {
  // The URL is checked before the size and digest; its error sentence comes from
  // expected_installer_url.
  auto url = expected_installer_url(edition, version, artifact.url, origins);
  if (!url) return std::unexpected(std::move(url.error()));
  if (artifact.bytes < kInstallerMinBytes || artifact.bytes > kInstallerMaxBytes ||
      !is_lower_hex_digest(artifact.sha256)) {
    return error_from_static(kBadInstaller);
  }
  // The artifact is changed only after every check passed, and takes the main-site form even when
  // the alternate origin matched.
  artifact.url = std::move(*url);
  return {};
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

SiteOrigins build_site_origins() { return {build::site_url, build::site_alternate_url}; }

Result<Manifest> verify_update_manifest(std::span<const std::uint8_t> body,
                                        std::span<const std::uint8_t, 32> key,
                                        const SiteOrigins& origins) {
  // Size checked before any parsing, so an oversized body is never read as JSON.
  if (body.size() > kManifestLimit) return error_from_static(kTooLarge);
  const auto envelope = read_record(as_text(body), {"payload", "signature"});
  if (!envelope || !envelope->at("payload").is_string() || !envelope->at("signature").is_string()) {
    return error_from_static(kBadEnvelope);
  }
  const auto payload = base::base64_decode(envelope->at("payload").get_ref<const std::string&>());
  if (!payload) return error_from_static(kBadEnvelope);
  const auto signature =
      base::base64_decode(envelope->at("signature").get_ref<const std::string&>());
  // The fixed 64-byte span below relies on this length check.
  if (!signature || signature->size() != 64) return error_from_static(kBadSignatureText);
  if (!ed25519_key_decodes(key)) return error_from_static(kBadKey);
  if (!ed25519_verify_strict(key, *payload, std::span<const std::uint8_t, 64>(signature->data(), 64))) {
    return error_from_static(kNotConfirmed);
  }

  // The payload is parsed only after its signature was confirmed, so unsigned content never
  // reaches the JSON reader.
  auto manifest = read_manifest(as_text(*payload));
  if (!manifest) return error_from_static(kBadContent);
  if (manifest->schema != 1 || manifest->published_at == 0) return error_from_static(kIncompatible);
  if (auto version = parse_update_version(manifest->version); !version) {
    return std::unexpected(std::move(version.error()));
  }
  // Client artifact first; the first failing artifact's sentence is the one returned.
  if (auto ok = check_artifact("client", manifest->version, manifest->client, origins); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (auto ok = check_artifact("technician", manifest->version, manifest->technician, origins);
      !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return std::move(*manifest);
}

Result<std::string> expected_installer_url(std::string_view edition, std::string_view version,
                                           std::string_view candidate, const SiteOrigins& origins) {
  // The version is parsed before it is spliced into the path, so text that does not parse never
  // becomes part of a URL.
  if (auto parsed = parse_update_version(version); !parsed) {
    return std::unexpected(std::move(parsed.error()));
  }
  std::string_view word;
  if (edition == "client") {
    word = "Cliente";
  } else if (edition == "technician") {
    word = "Tecnico";
  } else {
    return error_from_static(kBadRole);
  }
  std::string path = "/uploads/kivo/Kivo-";
  path.append(word).append("-Setup-Leve-").append(version).append(".exe");
  std::string site_form = origins.site + path;
  // With edition technician and version text V, path is
  // /uploads/kivo/Kivo-Tecnico-Setup-Leve-V.exe; the candidate must equal either origin followed
  // by that path exactly, and the site form is returned in both cases.
  if (candidate == site_form || candidate == origins.alternate + path) return site_form;
  return error_from_static(kBadInstaller);
}

}  // namespace kivo::update
