// The decision rules of the signature check, over verdicts the test sets.
#include "core/authenticode.h"

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/fake_trust.h"

namespace kivo::core {
namespace {

using platform::CatalogHashAlgorithm;
using test_support::FakeCatalog;
using test_support::FakeTrustVerifier;

// Each test runs verify_authenticode against a platform copy whose trust verifier is the fake
// below, and the original platform is restored afterwards.
class Authenticode : public ::testing::Test {
 protected:
  Authenticode() : saved_(platform::current()) {
    platform::Platform installed = saved_;
    installed.trust = &trust_;
    // Installing after trust_ exists means every trust call made by verify_authenticode during the
    // test reaches this fixture's fake.
    platform::install(installed);
  }
  ~Authenticode() override { platform::install(saved_); }

  test_support::FakeCatalogSetup& sha256() { return trust_.catalogs[CatalogHashAlgorithm::sha256]; }
  test_support::FakeCatalogSetup& sha1() { return trust_.catalogs[CatalogHashAlgorithm::sha1]; }

  // Folding a result into "success" or its error sentence lets a single EXPECT_EQ check both
  // outcome and wording.
  static std::string sentence(const Result<TrustSource>& result) {
    return result ? std::string("success") : result.error().sentence();
  }

  platform::Platform saved_;
  FakeTrustVerifier trust_;
};

// A trusted embedded verdict ends the check with no catalogue search, after opening the file
// exactly once.
TEST_F(Authenticode, EmbeddedSignatureIsEnoughWithoutCatalogues) {
  trust_.embedded_verdict = platform::trust_verdict_trusted;
  const auto result = verify_authenticode("/w/signed.exe");
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, TrustSource::embedded_signature);
  EXPECT_TRUE(trust_.searches.empty());
  EXPECT_EQ(trust_.opened, std::vector<std::filesystem::path>{"/w/signed.exe"});
  EXPECT_EQ(trust_.open_subjects, 0);  // the file is closed again
}

// The first catalogue's bad-digest verdict does not end the search: the second confirms, each
// catalogue gets the member tag, and SHA-1 is never searched.
TEST_F(Authenticode, NoSignatureThenSha256CatalogueConfirms) {
  trust_.embedded_verdict = platform::trust_e_nosignature;
  // The declared size of 3 matches the three bytes. The tag "00AB10" shows two digits per byte
  // with the leading zero kept.
  sha256().hash = std::vector<std::uint8_t>{0x00, 0xAB, 0x10};
  sha256().hash_size = 3;
  sha256().catalogs = {FakeCatalog{true, platform::trust_e_bad_digest},
                       FakeCatalog{true, platform::trust_verdict_trusted}};
  const auto result = verify_authenticode("/w/system.exe");
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, TrustSource::catalog);
  EXPECT_EQ(trust_.searches, std::vector{CatalogHashAlgorithm::sha256});
  // The member tag is the hash in uppercase hexadecimal.
  EXPECT_EQ(trust_.member_tags, (std::vector<std::string>{"00AB10", "00AB10"}));
}

// No SHA-256 catalogues are configured here, so none can confirm and the search falls through to
// SHA-1.
TEST_F(Authenticode, Sha1CatalogueIsTriedWhenNoSha256CatalogueConfirms) {
  trust_.embedded_verdict = platform::trust_e_nosignature;
  sha1().hash_size = 20;
  sha1().catalogs = {FakeCatalog{true, platform::trust_verdict_trusted}};
  const auto result = verify_authenticode("/w/old.exe");
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, TrustSource::catalog);
  EXPECT_EQ(trust_.searches, (std::vector{CatalogHashAlgorithm::sha256, CatalogHashAlgorithm::sha1}));
}

// One untrusted SHA-256 catalogue and no SHA-1 catalogue leave both algorithms searched (two
// searches), and the error then names the no-signature code.
TEST_F(Authenticode, NeitherSignatureNorCatalogueNamesTheNoSignatureCode) {
  trust_.embedded_verdict = platform::trust_e_nosignature;
  sha256().catalogs = {FakeCatalog{true, platform::trust_e_subject_not_trusted}};
  EXPECT_EQ(sentence(verify_authenticode("/w/unsigned.exe")),
            "O Windows não encontrou assinatura digital ou catálogo válido para o componente "
            "(0x800B0100).");
  EXPECT_EQ(trust_.searches.size(), 2U);
}

struct RefusalCase {
  std::uint32_t verdict;
  const char* sentence;
};

class AuthenticodeRefusal : public Authenticode,
                            public ::testing::WithParamInterface<RefusalCase> {};

// Any embedded verdict other than trusted or no-signature refuses at once, without searching
// catalogues. The code is printed as eight uppercase hexadecimal digits, so 1 becomes 0x00000001.
TEST_P(AuthenticodeRefusal, RefusedSignatureNamesTheCodeInEightUppercaseDigits) {
  trust_.embedded_verdict = GetParam().verdict;
  EXPECT_EQ(sentence(verify_authenticode("/w/tampered.exe")), GetParam().sentence);
  EXPECT_TRUE(trust_.searches.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Codes, AuthenticodeRefusal,
    ::testing::Values(
        RefusalCase{platform::trust_e_bad_digest,
                    "A assinatura digital do componente foi recusada pelo Windows (0x80096010)."},
        RefusalCase{0x800B0109,
                    "A assinatura digital do componente foi recusada pelo Windows (0x800B0109)."},
        RefusalCase{0x00000001,
                    "A assinatura digital do componente foi recusada pelo Windows (0x00000001)."}));

TEST_F(Authenticode, FileThatCannotBeOpenedIsRefusedFirst) {
  trust_.open_fails = true;
  EXPECT_EQ(sentence(verify_authenticode("/w/missing.exe")),
            "Não foi possível abrir o componente para validar sua assinatura digital.");
}

// The limit counts catalogues checked, not algorithms: after 32 untrusted SHA-256 catalogues the
// check fails with the limit error rather than moving on to SHA-1, which would confirm.
TEST_F(Authenticode, CatalogueLoopGivesUpAfterThirtyTwoCatalogues) {
  trust_.embedded_verdict = platform::trust_e_nosignature;
  sha256().catalogs.assign(40, FakeCatalog{true, platform::trust_e_subject_not_trusted});
  sha1().catalogs = {FakeCatalog{true, platform::trust_verdict_trusted}};
  EXPECT_EQ(sentence(verify_authenticode("/w/many.exe")),
            "A enumeração de catálogos Windows excedeu o limite de validação.");
  EXPECT_EQ(trust_.member_tags.size(), 32U);
  EXPECT_EQ(trust_.searches, std::vector{CatalogHashAlgorithm::sha256});  // SHA-1 never tried
}

// Thirty-one refusals plus one trusted catalogue make 32 checks, exactly at the limit, and the
// last one still counts.
TEST_F(Authenticode, ThirtySecondCatalogueMayStillConfirm) {
  trust_.embedded_verdict = platform::trust_e_nosignature;
  sha256().catalogs.assign(31, FakeCatalog{true, platform::trust_e_subject_not_trusted});
  sha256().catalogs.push_back(FakeCatalog{true, platform::trust_verdict_trusted});
  EXPECT_TRUE(verify_authenticode("/w/late.exe"));
  EXPECT_EQ(trust_.member_tags.size(), 32U);
}

// Each error of the catalogue steps ends the whole check at once: the SHA-1 catalogues, which
// would confirm the file, are never consulted.
struct CatalogueErrorCase {
  const char* name;
  // Each case breaks one step of the SHA-256 setup after the test has filled in a setup that would
  // otherwise confirm on its second catalogue.
  void (*arrange)(test_support::FakeCatalogSetup&);
  const char* sentence;
};

class AuthenticodeCatalogueError : public Authenticode,
                                   public ::testing::WithParamInterface<CatalogueErrorCase> {};

TEST_P(AuthenticodeCatalogueError, StopsTheWholeCheck) {
  trust_.embedded_verdict = platform::trust_e_nosignature;
  sha256().catalogs = {FakeCatalog{true, platform::trust_e_subject_not_trusted},
                       FakeCatalog{true, platform::trust_verdict_trusted}};
  GetParam().arrange(sha256());
  sha1().catalogs = {FakeCatalog{true, platform::trust_verdict_trusted}};
  EXPECT_EQ(sentence(verify_authenticode("/w/file.exe")), GetParam().sentence);
  EXPECT_EQ(trust_.searches, std::vector{CatalogHashAlgorithm::sha256});
}

// Size failures cover an unanswered size query, a zero size and 129, one above the accepted 128.
// Hash failures cover a failing hash and a 31-byte hash. The last lambda names each instance after
// its case.
INSTANTIATE_TEST_SUITE_P(
    Steps, AuthenticodeCatalogueError,
    ::testing::Values(
        CatalogueErrorCase{"no_administration", [](auto& s) { s.available = false; },
                           "O Windows não disponibilizou a validação de catálogo digital."},
        CatalogueErrorCase{"size_query_fails", [](auto& s) { s.hash_size.reset(); },
                           "Não foi possível calcular a identidade do arquivo para o catálogo "
                           "Windows."},
        CatalogueErrorCase{"size_zero", [](auto& s) { s.hash_size = 0; },
                           "Não foi possível calcular a identidade do arquivo para o catálogo "
                           "Windows."},
        CatalogueErrorCase{"size_129", [](auto& s) { s.hash_size = 129; },
                           "Não foi possível calcular a identidade do arquivo para o catálogo "
                           "Windows."},
        CatalogueErrorCase{"hash_fails",
                           [](auto& s) { s.hash_fails = true; },
                           "Não foi possível confirmar a identidade do arquivo para o catálogo "
                           "Windows."},
        CatalogueErrorCase{"hash_size_changed",
                           [](auto& s) { s.hash = std::vector<std::uint8_t>(31, 1); },
                           "Não foi possível confirmar a identidade do arquivo para o catálogo "
                           "Windows."},
        // The first catalogue's information is unreadable: the second, which would confirm
        // the file, is not tried.
        CatalogueErrorCase{"information_unreadable",
                           [](auto& s) { s.catalogs.front().information_readable = false; },
                           "Não foi possível consultar o catálogo digital do Windows."}),
    [](const auto& test) { return std::string(test.param.name); });

// 128 is the largest accepted hash size, and its tag has 256 characters, two hexadecimal digits
// per byte.
TEST_F(Authenticode, HashSizeOf128IsAccepted) {
  trust_.embedded_verdict = platform::trust_e_nosignature;
  sha256().hash_size = 128;
  sha256().catalogs = {FakeCatalog{true, platform::trust_verdict_trusted}};
  EXPECT_TRUE(verify_authenticode("/w/file.exe"));
  EXPECT_EQ(trust_.member_tags.front().size(), 256U);
}

}  // namespace
}  // namespace kivo::core
