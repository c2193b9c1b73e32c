// A trust verifier whose verdicts the test sets directly: the embedded-signature verdict and, per
// hash algorithm, whether the catalogue context exists, the hash it computes and the catalogues
// it finds with their verdicts. It records what the check asked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/trust.h"

namespace kivo::test_support {

struct FakeCatalog {
  bool information_readable = true;
  std::uint32_t verdict = platform::trust_e_nosignature;
};

struct FakeCatalogSetup {
  bool available = true;
  std::optional<std::size_t> hash_size = 32;
  // The hash handed back; by default as many bytes 0xA5 as asked for.
  std::optional<std::vector<std::uint8_t>> hash;
  bool hash_fails = false;
  std::vector<FakeCatalog> catalogs;
};

class FakeTrustVerifier final : public platform::TrustVerifier {
 public:
  bool open_fails = false;
  std::uint32_t embedded_verdict = platform::trust_verdict_trusted;
  std::map<platform::CatalogHashAlgorithm, FakeCatalogSetup> catalogs{
      {platform::CatalogHashAlgorithm::sha256, {}}, {platform::CatalogHashAlgorithm::sha1, {}}};

  // What the checks asked for.
  std::vector<std::filesystem::path> opened;
  std::vector<platform::CatalogHashAlgorithm> searches;
  std::vector<std::string> member_tags;  // one per catalogue verification
  int open_subjects = 0;                 // subjects alive now

  std::unique_ptr<platform::TrustSubject> open_subject(const std::filesystem::path& path) override;
  std::uint32_t verify_embedded(platform::TrustSubject& subject) override;
  std::unique_ptr<platform::CatalogSearch> open_catalog_search(
      platform::CatalogHashAlgorithm algorithm) override;
};

}  // namespace kivo::test_support
