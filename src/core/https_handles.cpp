/*
 * Keeps the libcurl state that one HttpsClient reuses across requests. prepare_share builds a
 * share object so all of the client's easy handles reuse TLS sessions and resolved names; the
 * static lock and unlock callbacks guard it with one mutex per curl_lock_data kind. A Lease takes
 * an easy handle from the idle pool, or creates one, and when it ends it resets the handle and
 * returns it so its open connection can serve a later request. configure applies
 * apply_client_options first, then the request's URL, headers, time limits, method and body, and
 * sends the reply to a Transfer's callbacks. add_extra_root is installed only when
 * parse_extra_root has filled extra_root.
 */
#include "core/https_handles.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace kivo::core {

using https_detail::HeaderList;
using https_detail::Transfer;
using https_detail::method_word;
using https_detail::on_body_piece;
using https_detail::on_header_line;

HttpsClient::Impl::~Impl() {
  // Only idle handles are freed here, and before the share they were attached to; a handle still
  // leased is not in idle.
  for (CURL* handle : idle) curl_easy_cleanup(handle);
  if (share != nullptr) curl_share_cleanup(share);
}

bool HttpsClient::Impl::parse_extra_root() {
  // An empty setting means there is no extra root, which is not a failure; apply_client_options
  // then adds nothing beyond the public roots.
  if (settings.extra_root_pem.empty()) return true;
  // The shared check refuses anything but exactly one certificate block, so leading or trailing
  // text never reaches the parse below.
  if (!is_single_certificate_pem(settings.extra_root_pem)) return false;
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(settings.extra_root_pem.data(),
                      static_cast<int>(settings.extra_root_pem.size())),
      &BIO_free);
  // A failed BIO allocation and a failed parse both leave extra_root null, so both report false.
  if (bio) extra_root.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  // Empties OpenSSL's per-thread error queue so a parse failure here is not picked up by a later,
  // unrelated TLS call.
  ERR_clear_error();
  return extra_root != nullptr;
}

// libcurl calls this for each new TLS context, with user set to this Impl through
// CURLOPT_SSL_CTX_DATA. It adds extra_root to the context's store, so a chain can end at either
// the public roots or the extra root.
CURLcode HttpsClient::Impl::add_extra_root(CURL*, void* ssl_context, void* user) {
  const auto* self = static_cast<const Impl*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_context));
  // A root already in the store is not an error; any other failure leaves the public roots only.
  if (store != nullptr) X509_STORE_add_cert(store, self->extra_root.get());
  ERR_clear_error();
  // Always CURLE_OK, so a store failure never aborts the handshake; a chain that needed the extra
  // root then fails verification instead.
  return CURLE_OK;
}

HttpsClient::Impl::Lease::Lease(Impl& impl) : impl_(impl) {
  {
    std::lock_guard lock(impl_.pool_mutex);
    // The lock is held only to take the most recently returned handle; curl_easy_init runs outside
    // it. When the pool is empty and curl_easy_init fails, handle_ stays null, so callers must
    // test get().
    if (!impl_.idle.empty()) {
      handle_ = impl_.idle.back();
      impl_.idle.pop_back();
    }
  }
  if (handle_ == nullptr) handle_ = curl_easy_init();
}

HttpsClient::Impl::Lease::~Lease() {
  if (handle_ == nullptr) return;
  // The reset clears every option, including the header list and the callback pointers into this
  // request's Transfer, but keeps the handle's live connections.
  curl_easy_reset(handle_);
  std::unique_lock lock(impl_.pool_mutex);
  // With 8 handles already idle, a ninth returned handle is cleaned up and its connection closed,
  // so idle never exceeds max_idle_handles.
  if (impl_.idle.size() < max_idle_handles) {
    impl_.idle.push_back(handle_);
    return;
  }
  // The pool lock is released first, so a cleanup that closes a connection does not hold up other
  // leases.
  lock.unlock();
  curl_easy_cleanup(handle_);
}

void HttpsClient::Impl::lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  // Each data kind has its own mutex, indexed by its enum value. The access mode is ignored, so
  // shared and exclusive requests both take the mutex.
  static_cast<Impl*>(user)->locks.at(static_cast<std::size_t>(data)).lock();
}

void HttpsClient::Impl::unlock(CURL*, curl_lock_data data, void* user) {
  static_cast<Impl*>(user)->locks.at(static_cast<std::size_t>(data)).unlock();
}

bool HttpsClient::Impl::prepare_share() {
  // Must run before any handle is configured, since apply_client_options attaches share to every
  // handle. Only TLS sessions and the DNS cache are shared. On a false result the partly set up
  // share stays in place, and the destructor still frees it.
  share = curl_share_init();
  if (share == nullptr) return false;
  bool ok = curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock) == CURLSHE_OK;
  ok = ok && curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock) == CURLSHE_OK;
  ok = ok && curl_share_setopt(share, CURLSHOPT_USERDATA, this) == CURLSHE_OK;
  for (const auto data : {CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS}) {
    ok = ok && curl_share_setopt(share, CURLSHOPT_SHARE, data) == CURLSHE_OK;
  }
  return ok;
}

bool HttpsClient::Impl::configure(CURL* h, const HttpRequest& request, HeaderList& headers,
                                  Transfer& transfer) const {
  // Client options go on first. Any failure, here or in a header below, stays in ok, and later
  // steps are then skipped.
  bool ok = apply_client_options(h);
  for (const auto& header : request.headers) {
    ok = ok && headers.add(header.name, header.value.view());
  }
  // No "Expect: 100-continue" round trip before a body.
  ok = ok && headers.remove("Expect");

  // Each setopt runs only while ok is still true, so the first refused option stops the rest and
  // the method returns false.
  const auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(h, option, value) == CURLE_OK;
  };
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_HTTPHEADER, headers.get());
  // With a stall limit but no time limit the total timeout is 0, which libcurl takes as no limit.
  // For example, 1024 bytes per second over a 30 s window aborts only after 30 s below that rate.
  if (request.stall_limit) {
    // As long as the transfer keeps moving, within the request's own time limit if it has one.
    const auto total = request.time_limit.value_or(std::chrono::milliseconds(0));
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
    set(CURLOPT_LOW_SPEED_LIMIT, request.stall_limit->bytes_per_second);
    set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_limit->window.count()));
  } else {
    // Without a stall limit the request's own limit applies, and the client's total_timeout
    // otherwise.
    const auto total = request.time_limit.value_or(settings.total_timeout);
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
  }

  // POST, PUT and PATCH always send a body, even an empty one, so a length of 0 is stated. Any
  // other method sends one only when its body is non-empty.
  const bool has_body = !request.body.empty() || request.method == HttpMethod::post ||
                        request.method == HttpMethod::put || request.method == HttpMethod::patch;
  // libcurl does not copy POSTFIELDS, so an empty body points at this static string, which
  // outlives every transfer.
  static const char empty_body[] = "";
  // For example, a DELETE without a body sets only CUSTOMREQUEST; a DELETE with a body also sets
  // POST, and CUSTOMREQUEST still gives the method word.
  if (request.method == HttpMethod::get && !has_body) {
    set(CURLOPT_HTTPGET, 1L);
  } else {
    // POST needs no custom word, because CURLOPT_POST already sends POST.
    if (request.method != HttpMethod::post) set(CURLOPT_CUSTOMREQUEST, method_word(request.method));
    if (has_body) {
      set(CURLOPT_POST, 1L);
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      set(CURLOPT_POSTFIELDS, request.body.empty()
                                  ? empty_body
                                  : reinterpret_cast<const char*>(request.body.data()));
    }
  }
  set(CURLOPT_HEADERFUNCTION, &on_header_line);
  set(CURLOPT_HEADERDATA, &transfer);
  set(CURLOPT_WRITEFUNCTION, &on_body_piece);
  set(CURLOPT_WRITEDATA, &transfer);
  return ok;
}

bool HttpsClient::Impl::apply_client_options(CURL* h) const {
  bool ok = true;
  const auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(h, option, value) == CURLE_OK;
  };
  set(CURLOPT_SHARE, share);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_VERBOSE, 0L);
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
  // An empty user agent sets nothing, so libcurl's default applies.
  if (!settings.user_agent.empty()) set(CURLOPT_USERAGENT, settings.user_agent.c_str());
  if (settings.trust == TrustMode::pinned) {
    // Only the pinned certificate: no bundle file, no folder of roots, no proxy of any kind.
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    // CURL_BLOB_COPY makes libcurl keep its own copy of the PEM, so this stack blob may go away
    // when the method returns.
    curl_blob anchor{const_cast<char*>(settings.trust_anchor_pem.data()),
                     settings.trust_anchor_pem.size(), CURL_BLOB_COPY};
    set(CURLOPT_CAINFO_BLOB, &anchor);
    set(CURLOPT_PROXY, "");
    set(CURLOPT_NOPROXY, "*");
  } else if (extra_root) {
    set(CURLOPT_SSL_CTX_FUNCTION, &Impl::add_extra_root);
    set(CURLOPT_SSL_CTX_DATA, const_cast<Impl*>(this));
  }
  return ok;
}

}  // namespace kivo::core
