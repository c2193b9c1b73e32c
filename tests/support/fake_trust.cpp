/*
 * Gives the trust check subjects and catalogue searches that answer from the verifier's public
 * fields and record what they are asked. Each search works on its own copy of one algorithm's
 * setup. It hands out catalogue ids in order and verifies against whichever catalogue's file was
 * read last.
 */
#include "support/fake_trust.h"

#include <utility>

namespace kivo::test_support {
namespace {

class FakeSubject final : public platform::TrustSubject {
 public:
  // Counts itself in the verifier's open_subjects while it lives, so a test sees subjects not yet
  // released.
  FakeSubject(std::filesystem::path path, int& alive) : path_(std::move(path)), alive_(alive) {
    ++alive_;
  }
  ~FakeSubject() override { --alive_; }
  const std::filesystem::path& path() const override { return path_; }

 private:
  std::filesystem::path path_;
  int& alive_;
};

class FakeSearch final : public platform::CatalogSearch {
 public:
  FakeSearch(FakeCatalogSetup setup, std::vector<std::string>& member_tags)
      : setup_(std::move(setup)), member_tags_(member_tags) {}

  std::optional<std::size_t> hash_size(platform::TrustSubject&) override { return setup_.hash_size; }

  std::optional<std::vector<std::uint8_t>> compute_hash(platform::TrustSubject&,
                                                        std::size_t buffer_size) override {
    // A set failure wins over a set hash; with neither, the hash is buffer_size bytes of 0xA5.
    if (setup_.hash_fails) return std::nullopt;
    if (setup_.hash) return setup_.hash;
    return std::vector<std::uint8_t>(buffer_size, 0xA5);
  }

  std::optional<platform::CatalogId> next_catalog(std::span<const std::uint8_t>) override {
    // Ids are indexes into setup_.catalogs, whatever hash is passed: two catalogues give 0, 1,
    // then nothing.
    if (next_ >= setup_.catalogs.size()) return std::nullopt;
    return static_cast<platform::CatalogId>(next_++);
  }

  std::optional<std::filesystem::path> catalog_file(platform::CatalogId catalog) override {
    if (!setup_.catalogs.at(catalog).information_readable) return std::nullopt;
    // verify_catalog_member reads the verdict of current_, so a catalogue's file must be read
    // before verifying against it.
    current_ = catalog;
    return "catalog-" + std::to_string(catalog) + ".cat";
  }

  std::uint32_t verify_catalog_member(const std::filesystem::path&, std::string_view member_tag,
                                      platform::TrustSubject&,
                                      std::span<const std::uint8_t>) override {
    member_tags_.emplace_back(member_tag);
    return setup_.catalogs.at(current_).verdict;
  }

 private:
  FakeCatalogSetup setup_;
  std::vector<std::string>& member_tags_;
  std::size_t next_ = 0;
  platform::CatalogId current_ = 0;
};

}  // namespace

std::unique_ptr<platform::TrustSubject> FakeTrustVerifier::open_subject(
    const std::filesystem::path& path) {
  opened.push_back(path);
  if (open_fails) return nullptr;
  return std::make_unique<FakeSubject>(path, open_subjects);
}

std::uint32_t FakeTrustVerifier::verify_embedded(platform::TrustSubject&) {
  return embedded_verdict;
}

std::unique_ptr<platform::CatalogSearch> FakeTrustVerifier::open_catalog_search(
    platform::CatalogHashAlgorithm algorithm) {
  searches.push_back(algorithm);
  // operator[] inserts an available setup with no catalogues for an algorithm the test has erased
  // from the map.
  const FakeCatalogSetup& setup = catalogs[algorithm];
  if (!setup.available) return nullptr;
  return std::make_unique<FakeSearch>(setup, member_tags);
}

}  // namespace kivo::test_support
