/*
 * Implements check_program over the platform's TrustVerifier. The file is opened once as a subject
 * and its embedded signature is verified. System catalogues are searched, SHA-256 before SHA-1,
 * only when the verdict is trust_e_nosignature. The subject is shared with the returned
 * CheckedProgram, so the file stays held after the check. Every refusal is a sentence, with any
 * verdict shown in hexadecimal.
 */
#include "core/authenticode.h"

#include <array>
#include <optional>
#include <string>

#include "base/hex.h"
#include "platform/platform.h"
#include "platform/trust.h"

namespace kivo::core {
namespace {

using platform::CatalogHashAlgorithm;
using platform::TrustSubject;
using platform::TrustVerifier;

// The upper bound on the size hash_size may report before a hash of that size is computed. Zero or
// anything larger ends the check.
constexpr std::size_t max_catalog_hash_size = 128;

// The code as the system writes it: eight uppercase hexadecimal digits.
std::string hex_code(std::uint32_t code) {
  // Splits the code most significant byte first. For example, 0x1A2B3C4D gives the bytes 1A 2B 3C
  // 4D and the text 1A2B3C4D.
  const std::array<std::uint8_t, 4> bytes = {
      static_cast<std::uint8_t>(code >> 24), static_cast<std::uint8_t>(code >> 16),
      static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code)};
  std::string text;
  base::append_hex_upper(bytes, text);
  return text;
}

// Looks for a catalogue of one algorithm that confirms the subject: true when one did, false
// when none did, or the sentence that ends the whole check.
Result<bool> confirmed_by_catalog(TrustVerifier& verifier, TrustSubject& subject,
                                  CatalogHashAlgorithm algorithm) {
  // Failing to open a search for this algorithm ends the whole check, not just this algorithm.
  auto search = verifier.open_catalog_search(algorithm);
  if (!search) return error_from_static("O Windows não disponibilizou a validação de catálogo digital.");

  const std::optional<std::size_t> size = search->hash_size(subject);
  if (!size || *size == 0 || *size > max_catalog_hash_size) {
    return error_from_static(
        "Não foi possível calcular a identidade do arquivo para o catálogo Windows.");
  }
  const auto hash = search->compute_hash(subject, *size);
  // A hash whose length differs from the size just reported is treated as a failure.
  if (!hash || hash->size() != *size) {
    return error_from_static(
        "Não foi possível confirmar a identidade do arquivo para o catálogo Windows.");
  }
  std::string member_tag;
  // The member tag is the hash in uppercase hex; a 32-byte hash, for example, gives a 64-character
  // tag.
  base::append_hex_upper(*hash, member_tag);

  int tried = 0;
  // Each catalogue holding the hash is tried in turn, and the first that verifies the subject as
  // trusted confirms it.
  while (const std::optional<platform::CatalogId> catalog = search->next_catalog(*hash)) {
    const auto catalog_file = search->catalog_file(*catalog);
    if (!catalog_file) {
      return error_from_static("Não foi possível consultar o catálogo digital do Windows.");
    }
    if (search->verify_catalog_member(*catalog_file, member_tag, subject, *hash) ==
        platform::trust_verdict_trusted) {
      return true;
    }
    // Counts the catalogues that did not confirm. With the limit of 32, the 32nd failure ends the
    // check with an error rather than returning false.
    if (++tried >= max_catalogs_per_algorithm) {
      return error_from_static("A enumeração de catálogos Windows excedeu o limite de validação.");
    }
  }
  // The catalogues ran out below the limit, so the caller may still try the next algorithm.
  return false;
}

}  // namespace

Result<CheckedProgram> check_program(const std::filesystem::path& path) {
  TrustVerifier& verifier = *platform::current().trust;
  const std::shared_ptr<TrustSubject> subject = verifier.open_subject(path);
  if (!subject) {
    return error_from_static(
        "Não foi possível abrir o componente para validar sua assinatura digital.");
  }

  const std::uint32_t verdict = verifier.verify_embedded(*subject);
  if (verdict == platform::trust_verdict_trusted) {
    return CheckedProgram(subject, TrustSource::embedded_signature);
  }
  // Any verdict other than trusted or no-signature is final, so catalogues are consulted only for
  // an unsigned file.
  if (verdict != platform::trust_e_nosignature) {
    return error_from("A assinatura digital do componente foi recusada pelo Windows (0x" +
                      hex_code(verdict) + ").");
  }

  for (const CatalogHashAlgorithm algorithm :
       std::array{CatalogHashAlgorithm::sha256, CatalogHashAlgorithm::sha1}) {
    const Result<bool> confirmed = confirmed_by_catalog(verifier, *subject, algorithm);
    // An error from either search stops the loop, and SHA-1 is searched only after SHA-256
    // returned false.
    if (!confirmed) return std::unexpected(confirmed.error());
    if (*confirmed) return CheckedProgram(subject, TrustSource::catalog);
  }
  // Only the no-signature verdict reaches this point, so that is the code reported.
  return error_from(
      "O Windows não encontrou assinatura digital ou catálogo válido para o componente (0x" +
      hex_code(verdict) + ").");
}

// Only the source survives this call; the CheckedProgram and its share of the subject are dropped
// on return.
Result<TrustSource> verify_authenticode(const std::filesystem::path& path) {
  const Result<CheckedProgram> checked = check_program(path);
  if (!checked) return std::unexpected(checked.error());
  return checked->source();
}

}  // namespace kivo::core
