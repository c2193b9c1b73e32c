// The production settings of the program's clients and the embedded service certificate.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "core/https_client.h"
#include "kivo/build_config.h"
#include "kivo/service_certificate.h"
#include "kivo/site_extra_root.h"

namespace kivo::core {

namespace {

using std::chrono::milliseconds;

std::string user_agent_for(std::string_view product) {
  // For example, the product KivoUSB gives KivoUSB/ followed by build::app_version.
  return std::string(product) + "/" + build::app_version;
}

bool only_white_space(std::string_view text) {
  // True for an empty view too, since it has no character outside the set.
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

ClientSettings pinned_client_settings(PinnedClientKind kind) {
  ClientSettings settings;
  // Pinned clients trust the embedded service certificate alone; apply_client_options then drops
  // the bundle, the root folder and any proxy.
  settings.trust = TrustMode::pinned;
  settings.trust_anchor_pem = std::string(embedded_service_certificate());
  // Each kind gets its own connect and total time-outs and its own product name in the user agent.
  switch (kind) {
    case PinnedClientKind::pairing:
      settings.connect_timeout = milliseconds(8000);
      settings.total_timeout = milliseconds(15000);
      settings.user_agent = user_agent_for("KivoUSB");
      break;
    case PinnedClientKind::saved_machines:
      settings.connect_timeout = milliseconds(3000);
      settings.total_timeout = milliseconds(5000);
      settings.user_agent = user_agent_for("Vimbo");
      break;
  }
  return settings;
}

ClientSettings site_client_settings(SiteClientKind kind) {
  ClientSettings settings;
  settings.trust = TrustMode::public_roots;
  // Site clients use the public roots plus the build's extra root; an empty extra root adds
  // nothing.
  settings.extra_root_pem = build::site_extra_root_pem;
  // No user agent is set here, so these clients send libcurl's default.
  switch (kind) {
    case SiteClientKind::account:
      settings.connect_timeout = milliseconds(6000);
      settings.total_timeout = milliseconds(15000);
      break;
    case SiteClientKind::diagnostics_upload:
      settings.connect_timeout = milliseconds(5000);
      settings.total_timeout = milliseconds(20000);
      break;
    case SiteClientKind::updates:
      settings.connect_timeout = milliseconds(8000);
      settings.total_timeout = milliseconds(120000);
      break;
  }
  return settings;
}

std::string_view embedded_service_certificate() { return build::service_certificate_pem; }

bool is_single_certificate_pem(std::string_view pem) {
  // Empty input and input over 64 KiB are refused before parsing, which also keeps the size within
  // the int that BIO_new_mem_buf takes.
  if (pem.empty() || pem.size() > 64 * 1024) return false;
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) return false;
  std::unique_ptr<X509, decltype(&X509_free)> certificate(
      PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
  ERR_clear_error();
  if (!certificate) return false;
  // Nothing but white space may follow the one certificate block, and nothing may precede it.
  const auto begin = pem.find("-----BEGIN");
  if (begin == std::string_view::npos || !only_white_space(pem.substr(0, begin))) return false;
  const auto* rest = static_cast<const char*>(nullptr);
  // The memory BIO still holds what the parser did not read, meaning the text after the
  // certificate's end line.
  const long rest_size = BIO_get_mem_data(bio.get(), &rest);
  // For example, a second certificate after the first leaves text that is not blank, so the check
  // fails.
  return rest_size >= 0 &&
         only_white_space(std::string_view(rest, static_cast<std::size_t>(rest_size)));
}

std::expected<std::shared_ptr<HttpsClient>, ClientFault> new_pinned_client(PinnedClientKind kind) {
  // Fails with a ClientFault when HttpsClient::create cannot build the client.
  return HttpsClient::create(pinned_client_settings(kind));
}

}  // namespace kivo::core
