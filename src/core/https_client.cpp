// The HTTPS client over libcurl. A request borrows an easy handle from the client's pool; the
// handle keeps its open connection for the next request that borrows it, so connections live as
// long as the client. Each handle serves one thread at a time (libcurl does not support one
// connection cache used by concurrent threads); TLS sessions and resolved names are shared
// between the handles through a share object with its locks.
#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <cctype>
#include <charconv>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/https_client.h"

namespace kivo::core {

namespace {

bool curl_ready() {
  // curl_global_init is thread-safe in this libcurl; the static runs it exactly once.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

TransportError transport_error(std::initializer_list<TransportFault> chain,
                               std::string_view reason) {
  return TransportError{std::vector<TransportFault>(chain), reason};
}

bool starts_with_https(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    if (std::tolower(c) != scheme[i]) return false;
  }
  return true;
}

bool is_token_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (std::isalnum(u)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_header_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, is_token_char);
}

// Visible ASCII and the space between words; no control character, nothing beyond ASCII.
bool is_header_value(std::string_view value) {
  return std::ranges::all_of(value, [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u <= 0x7e;
  });
}

// A curl header list whose copies of the header lines are wiped before they are freed.
class HeaderList {
 public:
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() {
    for (curl_slist* node = list_; node != nullptr; node = node->next) {
      if (node->data != nullptr) OPENSSL_cleanse(node->data, std::char_traits<char>::length(node->data));
    }
    curl_slist_free_all(list_);
  }

  bool add(std::string_view name, std::string_view value) {
    base::Secret line = base::Secret::from(name);
    // curl's way of sending a header with an empty value is "Name;".
    line.append(value.empty() ? std::string_view(";") : std::string_view(": "));
    line.append(value);
    line.append(std::string_view("\0", 1));
    curl_slist* added = curl_slist_append(list_, reinterpret_cast<const char*>(line.data()));
    if (added == nullptr) return false;
    list_ = added;
    return true;
  }

  // Keeps libcurl from sending a header of its own: the name with a colon and nothing after it.
  // (A name with an empty value would go out as "Name:" instead of being left out.)
  bool remove(std::string_view name) {
    const std::string line = std::string(name) + ":";
    curl_slist* added = curl_slist_append(list_, line.c_str());
    if (added == nullptr) return false;
    list_ = added;
    return true;
  }

  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// The most idle handles (and so idle connections) a client keeps.
constexpr std::size_t max_idle_handles = 8;

// Collects the head of the final reply and passes it and the body to the caller's sink.
struct Transfer {
  ResponseSink* sink = nullptr;
  HttpResponseHead head;
  bool head_delivered = false;
  bool stopped = false;

  bool deliver_head() {
    head_delivered = true;
    if (!sink->on_head(head)) {
      stopped = true;
      return false;
    }
    return true;
  }
};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::size_t on_header_line(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (transfer.head_delivered) return length;  // trailers after the body
  const std::string_view line(buffer, length);
  if (line.starts_with("HTTP/")) {
    // A new status line starts a new head (an interim 1xx reply came before).
    transfer.head = HttpResponseHead{};
    const auto space = line.find(' ');
    if (space != std::string_view::npos && line.size() >= space + 4) {
      int status = 0;
      const char* digits = line.data() + space + 1;
      const auto [end, error] = std::from_chars(digits, digits + 3, status);
      if (error == std::errc() && end == digits + 3) transfer.head.status = status;
    }
    return length;
  }
  const std::string_view content = trim_blanks(line);
  if (content.empty()) {
    // End of a head: the final one is delivered, interim ones are dropped.
    if (transfer.head.status >= 200 && !transfer.deliver_head()) return 0;
    return length;
  }
  const auto colon = content.find(':');
  if (colon != std::string_view::npos) {
    transfer.head.headers.emplace_back(lower(trim_blanks(content.substr(0, colon))),
                                       std::string(trim_blanks(content.substr(colon + 1))));
  }
  return length;
}

std::size_t on_body_piece(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (!transfer.head_delivered && !transfer.deliver_head()) return 0;
  if (length == 0) return 0;
  if (!transfer.sink->on_body({reinterpret_cast<const std::uint8_t*>(buffer), length})) {
    transfer.stopped = true;
    return 0;
  }
  return length;
}

TransportError classify(CURLcode code, CURL* handle) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: {
      // On a new connection whose TLS handshake never completed the time-out is also a failed
      // connection; a reused connection was established long before.
      curl_off_t handshake_done = 0;
      long new_connections = 0;
      curl_easy_getinfo(handle, CURLINFO_APPCONNECT_TIME_T, &handshake_done);
      curl_easy_getinfo(handle, CURLINFO_NUM_CONNECTS, &new_connections);
      if (handshake_done == 0 && new_connections > 0) {
        return transport_error({TransportFault::connect, TransportFault::timeout},
                               "connect_timeout");
      }
      return transport_error({TransportFault::timeout}, "timeout");
    }
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return transport_error({TransportFault::connect}, "resolve_failed");
    case CURLE_COULDNT_CONNECT:
      return transport_error({TransportFault::connect}, "connect_failed");
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return transport_error({TransportFault::connect}, "certificate_refused");
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return transport_error({TransportFault::connect}, "tls_failed");
    case CURLE_UNSUPPORTED_PROTOCOL:
      return transport_error({TransportFault::other}, "scheme_refused");
    case CURLE_URL_MALFORMAT:
      return transport_error({TransportFault::other}, "address_refused");
    case CURLE_SEND_ERROR:
      return transport_error({TransportFault::other}, "send_failed");
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
      return transport_error({TransportFault::other}, "receive_failed");
    default:
      return transport_error({TransportFault::other}, "transport_failed");
  }
}

const char* method_word(HttpMethod method) {
  switch (method) {
    case HttpMethod::get: return "GET";
    case HttpMethod::post: return "POST";
    case HttpMethod::put: return "PUT";
    case HttpMethod::patch: return "PATCH";
    case HttpMethod::del: return "DELETE";
  }
  return "GET";
}

// Refusals that must happen before any connection: a scheme other than https, a header that is
// not a token name with a visible ASCII value.
std::optional<TransportError> refuse_before_sending(const HttpRequest& request) {
  if (!starts_with_https(request.url)) {
    return transport_error({TransportFault::other}, "scheme_refused");
  }
  for (const auto& header : request.headers) {
    if (!is_header_name(header.name) || !is_header_value(header.value.view())) {
      return transport_error({TransportFault::other}, "header_refused");
    }
  }
  return std::nullopt;
}

// The outcome of a transfer that libcurl finished with code.
std::expected<HttpOutcome, TransportError> finish_transfer(CURLcode code, CURL* h,
                                                           Transfer& transfer) {
  if (transfer.stopped) return HttpOutcome{std::move(transfer.head), true};
  if (code != CURLE_OK) return std::unexpected(classify(code, h));
  if (!transfer.head_delivered) {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (transfer.head.status == 0) transfer.head.status = static_cast<int>(status);
    if (!transfer.deliver_head()) return HttpOutcome{std::move(transfer.head), true};
  }
  return HttpOutcome{std::move(transfer.head), false};
}

}  // namespace

struct HttpsClient::Impl {
  ClientSettings settings;
  CURLSH* share = nullptr;
  // The site clients' extra root, parsed once; added to each TLS context beside the public roots.
  std::unique_ptr<X509, decltype(&X509_free)> extra_root{nullptr, &X509_free};

  bool parse_extra_root() {
    if (settings.extra_root_pem.empty()) return true;
    if (!is_single_certificate_pem(settings.extra_root_pem)) return false;
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(settings.extra_root_pem.data(),
                        static_cast<int>(settings.extra_root_pem.size())),
        &BIO_free);
    if (bio) extra_root.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    ERR_clear_error();
    return extra_root != nullptr;
  }

  static CURLcode add_extra_root(CURL*, void* ssl_context, void* user) {
    const auto* self = static_cast<const Impl*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_context));
    // A root already in the store is not an error; any other failure leaves the public roots only.
    if (store != nullptr) X509_STORE_add_cert(store, self->extra_root.get());
    ERR_clear_error();
    return CURLE_OK;
  }
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex pool_mutex;
  std::vector<CURL*> idle;

  ~Impl() {
    for (CURL* handle : idle) curl_easy_cleanup(handle);
    if (share != nullptr) curl_share_cleanup(share);
  }

  // An easy handle borrowed from the pool for one request, given back reset (its connection
  // stays open inside it).
  class Lease {
   public:
    explicit Lease(Impl& impl) : impl_(impl) {
      {
        std::lock_guard lock(impl_.pool_mutex);
        if (!impl_.idle.empty()) {
          handle_ = impl_.idle.back();
          impl_.idle.pop_back();
        }
      }
      if (handle_ == nullptr) handle_ = curl_easy_init();
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() {
      if (handle_ == nullptr) return;
      curl_easy_reset(handle_);
      std::unique_lock lock(impl_.pool_mutex);
      if (impl_.idle.size() < max_idle_handles) {
        impl_.idle.push_back(handle_);
        return;
      }
      lock.unlock();
      curl_easy_cleanup(handle_);
    }
    CURL* get() const { return handle_; }

   private:
    Impl& impl_;
    CURL* handle_ = nullptr;
  };

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks.at(static_cast<std::size_t>(data)).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks.at(static_cast<std::size_t>(data)).unlock();
  }

  bool prepare_share() {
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

  // The client's options and the request's own on h, the reply going to transfer. headers
  // must outlive the transfer. False when libcurl refused an option.
  bool configure(CURL* h, const HttpRequest& request, HeaderList& headers,
                 Transfer& transfer) const {
    bool ok = apply_client_options(h);
    for (const auto& header : request.headers) {
      ok = ok && headers.add(header.name, header.value.view());
    }
    // No "Expect: 100-continue" round trip before a body.
    ok = ok && headers.remove("Expect");

    const auto set = [&](CURLoption option, auto value) {
      ok = ok && curl_easy_setopt(h, option, value) == CURLE_OK;
    };
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_HTTPHEADER, headers.get());
    if (request.stall_limit) {
      // As long as the transfer keeps moving; a slow link may take as long as it needs.
      set(CURLOPT_TIMEOUT_MS, 0L);
      set(CURLOPT_LOW_SPEED_LIMIT, request.stall_limit->bytes_per_second);
      set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_limit->window.count()));
    } else {
      const auto total = request.time_limit.value_or(settings.total_timeout);
      set(CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
    }

    const bool has_body = !request.body.empty() || request.method == HttpMethod::post ||
                          request.method == HttpMethod::put || request.method == HttpMethod::patch;
    static const char empty_body[] = "";
    if (request.method == HttpMethod::get && !has_body) {
      set(CURLOPT_HTTPGET, 1L);
    } else {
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

  // The options every request of this client carries. False when libcurl refused one.
  bool apply_client_options(CURL* h) const {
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
    if (!settings.user_agent.empty()) set(CURLOPT_USERAGENT, settings.user_agent.c_str());
    if (settings.trust == TrustMode::pinned) {
      // Only the pinned certificate: no bundle file, no folder of roots, no proxy of any kind.
      set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
      set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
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
};

HttpsClient::HttpsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpsClient::~HttpsClient() = default;

std::expected<std::shared_ptr<HttpsClient>, ClientFault> HttpsClient::create(
    ClientSettings settings) {
  if (settings.trust == TrustMode::pinned && !is_single_certificate_pem(settings.trust_anchor_pem)) {
    return std::unexpected(ClientFault::certificate_invalid);
  }
  if (!curl_ready()) return std::unexpected(ClientFault::client_failed);
  if (!is_header_value(settings.user_agent)) return std::unexpected(ClientFault::client_failed);
  auto impl = std::make_unique<Impl>();
  impl->settings = std::move(settings);
  if (!impl->parse_extra_root()) return std::unexpected(ClientFault::certificate_invalid);
  if (!impl->prepare_share()) return std::unexpected(ClientFault::client_failed);
  // One handle with the client's options proves that libcurl accepts them.
  {
    const Impl::Lease probe(*impl);
    if (probe.get() == nullptr || !impl->apply_client_options(probe.get())) {
      return std::unexpected(ClientFault::client_failed);
    }
  }
  return std::shared_ptr<HttpsClient>(new HttpsClient(std::move(impl)));
}

const ClientSettings& HttpsClient::settings() const { return impl_->settings; }

std::expected<HttpOutcome, TransportError> HttpsClient::send(const HttpRequest& request,
                                                             ResponseSink& sink) const {
  if (auto refused = refuse_before_sending(request)) return std::unexpected(std::move(*refused));

  // The header list outlives the lease, which resets the handle before it goes back.
  HeaderList headers;
  const Impl::Lease lease(*impl_);
  CURL* h = lease.get();
  if (h == nullptr) return std::unexpected(transport_error({TransportFault::other}, "client_failed"));
  Transfer transfer;
  transfer.sink = &sink;
  if (!impl_->configure(h, request, headers, transfer)) {
    return std::unexpected(transport_error({TransportFault::other}, "client_failed"));
  }
  return finish_transfer(curl_easy_perform(h), h, transfer);
}

bool BufferingSink::on_head(const HttpResponseHead& head) {
  return bodies_ == Bodies::all || (head.status >= 200 && head.status <= 299);
}

bool BufferingSink::on_body(std::span<const std::uint8_t> piece) {
  if (piece.size() > limit_ - body.size()) {
    over_limit = true;
    return false;
  }
  body.append(piece);
  return true;
}

std::expected<BufferedResponse, TransportError> HttpsClient::fetch(const HttpRequest& request,
                                                                   std::size_t max_body) const {
  BufferingSink sink(max_body);
  auto outcome = send(request, sink);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return BufferedResponse{std::move(outcome->head), std::move(sink.body), sink.over_limit};
}

namespace {

// One request of a parallel send while libcurl's multi handle drives it.
struct ParallelExchange {
  explicit ParallelExchange(HttpsClient::Impl& impl) : lease(impl) {}
  HeaderList headers;  // declared before the lease: the lease resets the handle first
  HttpsClient::Impl::Lease lease;
  Transfer transfer;
  bool added = false;
};

// A multi handle that takes its easy handles out before it is cleaned up.
class MultiHandle {
 public:
  MultiHandle() : multi_(curl_multi_init()) {}
  MultiHandle(const MultiHandle&) = delete;
  MultiHandle& operator=(const MultiHandle&) = delete;
  ~MultiHandle() {
    for (CURL* easy : added_) curl_multi_remove_handle(multi_, easy);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
  }
  CURLM* get() const { return multi_; }
  bool add(CURL* easy) {
    if (curl_multi_add_handle(multi_, easy) != CURLM_OK) return false;
    added_.push_back(easy);
    return true;
  }
  void remove(CURL* easy) {
    curl_multi_remove_handle(multi_, easy);
    std::erase(added_, easy);
  }

 private:
  CURLM* multi_;
  std::vector<CURL*> added_;
};

}  // namespace

std::vector<std::expected<HttpOutcome, TransportError>> HttpsClient::send_all(
    std::span<const ParallelRequest> requests) const {
  using Result = std::expected<HttpOutcome, TransportError>;
  const auto failed = [](std::string_view reason) -> Result {
    return std::unexpected(transport_error({TransportFault::other}, reason));
  };
  std::vector<std::optional<Result>> results(requests.size());
  // The exchanges end after the multi handle took their easy handles out.
  std::vector<std::unique_ptr<ParallelExchange>> exchanges(requests.size());
  MultiHandle multi;
  std::size_t running = 0;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (auto refused = refuse_before_sending(*requests[i].request)) {
      results[i] = std::unexpected(std::move(*refused));
      continue;
    }
    auto exchange = std::make_unique<ParallelExchange>(*impl_);
    CURL* h = exchange->lease.get();
    exchange->transfer.sink = requests[i].sink;
    if (multi.get() == nullptr || h == nullptr ||
        !impl_->configure(h, *requests[i].request, exchange->headers, exchange->transfer) ||
        curl_easy_setopt(h, CURLOPT_PRIVATE, reinterpret_cast<void*>(i)) != CURLE_OK ||
        !multi.add(h)) {
      results[i] = failed("client_failed");
      continue;
    }
    exchange->added = true;
    exchanges[i] = std::move(exchange);
    ++running;
  }

  while (running > 0) {
    int still_running = 0;
    if (curl_multi_perform(multi.get(), &still_running) != CURLM_OK) break;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* h = message->easy_handle;
      const CURLcode code = message->data.result;
      void* index = nullptr;
      curl_easy_getinfo(h, CURLINFO_PRIVATE, &index);
      const auto i = reinterpret_cast<std::size_t>(index);
      multi.remove(h);
      exchanges[i]->added = false;
      results[i] = finish_transfer(code, h, exchanges[i]->transfer);
      --running;
    }
    if (running > 0 && curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr) != CURLM_OK) break;
  }

  std::vector<Result> out;
  out.reserve(results.size());
  for (auto& result : results) out.push_back(result ? std::move(*result) : failed("transport_failed"));
  return out;
}

}  // namespace kivo::core
