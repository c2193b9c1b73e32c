/*
 * Answers the update site's routes without any transport: handle dispatches by path to the signed
 * manifest, the generated installers of the offered version, or the diagnostics upload check, and
 * returns nothing for other paths. The setters change origin, version and signing seed under
 * mutex_, and each request reads them fresh, so a change shows in the next reply. The manifest
 * answers 503 until a seed is set. read_ed25519_seed takes a raw seed from a PEM file to pass to
 * set_signing_seed.
 */
#include "site_updates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/crypto.h"
#include "base/hex.h"
#include "base/random.h"

namespace kivo::devservice {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Shared by installer_path and by handle's route match, so any path under it that is not an exact
// installer of the current version answers 404 rather than falling through.
constexpr std::string_view installer_prefix = "/uploads/kivo/Kivo-";

std::string installer_word(std::string_view edition) {
  return edition == "client" ? "Cliente" : "Tecnico";
}

// Example: edition "client" and version "0.2.22" give
// "/uploads/kivo/Kivo-Cliente-Setup-Leve-0.2.22.exe". Any edition other than "client" takes the
// technician word.
std::string installer_path(std::string_view edition, std::string_view version) {
  return std::string(installer_prefix) + installer_word(edition) + "-Setup-Leve-" +
         std::string(version) + ".exe";
}

// Generates the installer itself to hash and measure it, so the sha256 and bytes listed match what
// handle serves at the url for the same version.
ordered_json artifact(const std::string& origin, std::string_view edition,
                      std::string_view version) {
  const std::string bytes = SiteUpdates::installer(edition, version);
  return {{"url", origin + installer_path(edition, version)},
          {"sha256", base::hex_lower(base::sha256(bytes))},
          {"bytes", bytes.size()}};
}

bool is_word(const json& value) {
  return value.is_string() && !value.get_ref<const std::string&>().empty();
}

// The upload record's shape: its eight members with their types, a Base64 log that decodes to
// a JSON object of the runtime diagnostic's format.
bool is_upload(const std::string& body) {
  // Parsing without exceptions turns malformed text into a discarded value, which fails the object
  // check below.
  const auto value = json::parse(body, nullptr, false);
  // The six string members, errorCode and logTruncated make eight, so an extra or missing key
  // fails the count.
  if (!value.is_object() || value.size() != 8) return false;
  for (const char* key : {"component", "logBase64", "reasonCode", "role", "stage", "version"}) {
    if (!value.contains(key) || !is_word(value.at(key))) return false;
  }
  if (!value.contains("errorCode") || !value.at("errorCode").is_number_integer()) return false;
  if (!value.contains("logTruncated") || !value.at("logTruncated").is_boolean()) return false;
  const auto log = base::base64_decode(value.at("logBase64").get_ref<const std::string&>());
  if (!log) return false;
  const auto diagnostic = json::parse(log->begin(), log->end(), nullptr, false);
  return diagnostic.is_object() && diagnostic.value("format", "") == "kivo-runtime-diagnostic-1";
}

}  // namespace

std::optional<ServiceReply> SiteUpdates::handle(const ServiceRequest& request) {
  const auto& path = request.path;
  // Diagnostics is matched first because it is the only POST route; the others accept only GET.
  if (path == "/kivo/diagnostico") {
    if (request.method != "POST") return ServiceReply{405, R"({"error":"method_not_allowed"})"};
    return diagnostics(request);
  }
  const bool manifest = path == "/uploads/kivo/latest.json";
  // Returning nothing leaves the request to the other handlers served beside this one.
  if (!manifest && !path.starts_with(installer_prefix)) return std::nullopt;
  if (request.method != "GET") return ServiceReply{405, R"({"error":"method_not_allowed"})"};
  // The lock is released before manifest_envelope runs, because it locks the same non-recursive
  // mutex itself.
  if (manifest) {
    const std::lock_guard lock(mutex_);
    if (!seed_) return ServiceReply{503, R"({"error":"unsigned"})"};
  }
  if (manifest) return ServiceReply{200, manifest_envelope()};
  // Only the version is copied under the lock; path matching and installer generation run without
  // holding it.
  std::string version;
  {
    const std::lock_guard lock(mutex_);
    version = version_;
  }
  // Only the two editions of the current version match, so an installer of any earlier version
  // gets 404.
  for (const char* edition : {"client", "technician"}) {
    if (path == installer_path(edition, version)) {
      return ServiceReply{200, installer(edition, version), "application/octet-stream"};
    }
  }
  return ServiceReply{404, R"({"error":"not_found"})"};
}

void SiteUpdates::set_origin(std::string origin) {
  const std::lock_guard lock(mutex_);
  origin_ = std::move(origin);
}

void SiteUpdates::set_offered_version(std::string version) {
  const std::lock_guard lock(mutex_);
  version_ = std::move(version);
}

void SiteUpdates::set_signing_seed(const std::array<std::uint8_t, 32>& seed) {
  const std::lock_guard lock(mutex_);
  seed_ = seed;
}

std::string SiteUpdates::installer(std::string_view edition, std::string_view version) {
  // "MZ", then bytes drawn from a counter-mode hash of the edition and version: the same file
  // for every run, a different one per edition and version.
  std::string bytes = "MZ";
  bytes.reserve(generated_installer_size);
  // Each SHA-256 digest adds 32 bytes: after "MZ", 4096 blocks reach 2 + 32 × 4096 = 131074 bytes,
  // and the resize trims this to 131072.
  for (std::uint32_t block = 0; bytes.size() < generated_installer_size; ++block) {
    const auto digest = base::sha256(std::string(edition) + "/" + std::string(version) + "/" +
                                     std::to_string(block));
    bytes.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  }
  bytes.resize(generated_installer_size);
  return bytes;
}

std::string SiteUpdates::manifest_payload() const {
  const std::lock_guard lock(mutex_);
  // ordered_json keeps the members in this order, so the same state always yields the same signed
  // bytes.
  ordered_json payload = {
      {"schema", 1},
      {"version", version_},
      {"publishedAt", 1767225600},
      {"artifacts",
       {{"client", artifact(origin_, "client", version_)},
        {"technician", artifact(origin_, "technician", version_)}}}};
  return payload.dump();
}

std::string SiteUpdates::manifest_envelope() const {
  const std::string payload = manifest_payload();
  std::array<std::uint8_t, 32> seed{};
  {
    const std::lock_guard lock(mutex_);
    if (seed_) seed = *seed_;
  }
  // The signature covers the exact payload bytes, which the envelope carries base64-encoded, so a
  // reader verifies against the decoded payload before parsing it.
  const auto signature = base::ed25519_sign(
      seed, std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
  return ordered_json{{"payload", base::base64_encode(payload)},
                      {"signature", base::base64_encode(signature)}}
      .dump();
}

std::vector<std::string> SiteUpdates::report_ids() const {
  const std::lock_guard lock(mutex_);
  return report_ids_;
}

ServiceReply SiteUpdates::diagnostics(const ServiceRequest& request) {
  if (!is_upload(request.body)) return ServiceReply{400, R"({"error":"invalid_report"})"};
  const std::string id = base::random_hex(16);
  {
    const std::lock_guard lock(mutex_);
    report_ids_.push_back(id);
  }
  return ServiceReply{201, R"({"reportId":")" + id + R"("})"};
}

// Returns nothing when the file cannot be opened, holds no Ed25519 private key, or yields a raw
// key other than 32 bytes; the unique_ptrs close the file and free the key on every path.
std::optional<std::array<std::uint8_t, 32>> read_ed25519_seed(const std::string& pem_path) {
  std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(pem_path.c_str(), "rb"),
                                                     &std::fclose);
  if (!file) return std::nullopt;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) return std::nullopt;
  std::array<std::uint8_t, 32> seed{};
  // In and out: the buffer's capacity goes in, and the length actually written comes back.
  std::size_t length = seed.size();
  if (EVP_PKEY_get_raw_private_key(key.get(), seed.data(), &length) != 1 || length != 32) {
    return std::nullopt;
  }
  return seed;
}

}  // namespace kivo::devservice
