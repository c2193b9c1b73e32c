// The libcurl handles behind one HttpsClient: the share object (TLS sessions and resolved names,
// with its locks), the pool of easy handles whose open connections serve the next request, and
// the options every request carries (HTTPS only, no redirects, the pinned certificate without
// any proxy, or the public roots with the site's extra root). Internal to the client's sources.
#pragma once

#include <curl/curl.h>
#include <openssl/x509.h>

#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "core/https_client.h"
#include "core/https_transfer.h"

namespace kivo::core {

// The most idle handles (and so idle connections) a client keeps.
inline constexpr std::size_t max_idle_handles = 8;

struct HttpsClient::Impl {
  ClientSettings settings;
  CURLSH* share = nullptr;
  // The site clients' extra root, parsed once; added to each TLS context beside the public roots.
  std::unique_ptr<X509, decltype(&X509_free)> extra_root{nullptr, &X509_free};
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex pool_mutex;
  std::vector<CURL*> idle;

  ~Impl();

  // Reads the settings' extra root; true when there is none or it is one certificate.
  bool parse_extra_root();
  // The TLS context callback that adds the extra root to the context's store.
  static CURLcode add_extra_root(CURL*, void* ssl_context, void* user);

  // An easy handle borrowed from the pool for one request, given back reset (its connection
  // stays open inside it).
  class Lease {
   public:
    explicit Lease(Impl& impl);
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();
    CURL* get() const { return handle_; }

   private:
    Impl& impl_;
    CURL* handle_ = nullptr;
  };

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user);
  static void unlock(CURL*, curl_lock_data data, void* user);
  // The share object with its locks; false when libcurl refused it.
  bool prepare_share();

  // The client's options and the request's own on h, the reply going to transfer. headers
  // must outlive the transfer. False when libcurl refused an option.
  bool configure(CURL* h, const HttpRequest& request, https_detail::HeaderList& headers,
                 https_detail::Transfer& transfer) const;

  // The options every request of this client carries. False when libcurl refused one.
  bool apply_client_options(CURL* h) const;
};

}  // namespace kivo::core
