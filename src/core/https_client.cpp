// The HTTPS client over libcurl. A request borrows an easy handle from the client's pool; the
// handle keeps its open connection for the next request that borrows it, so connections live as
// long as the client. Each handle serves one thread at a time (libcurl does not support one
// connection cache used by concurrent threads); TLS sessions and resolved names are shared
// between the handles through a share object with its locks (https_handles.cpp). The parallel
// send is in https_parallel.cpp.
#include <curl/curl.h>

#include <memory>

#include "core/https_client.h"
#include "core/https_handles.h"
#include "core/https_transfer.h"

namespace kivo::core {

using https_detail::HeaderList;
using https_detail::Transfer;
using https_detail::finish_transfer;
using https_detail::refuse_before_sending;
using https_detail::transport_error;

namespace {

bool curl_ready() {
  // curl_global_init is thread-safe in this libcurl; the static runs it exactly once.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

}  // namespace

HttpsClient::HttpsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpsClient::~HttpsClient() = default;

std::expected<std::shared_ptr<HttpsClient>, ClientFault> HttpsClient::create(
    ClientSettings settings) {
  if (settings.trust == TrustMode::pinned && !is_single_certificate_pem(settings.trust_anchor_pem)) {
    return std::unexpected(ClientFault::certificate_invalid);
  }
  if (!curl_ready()) return std::unexpected(ClientFault::client_failed);
  if (!https_detail::is_header_value(settings.user_agent)) return std::unexpected(ClientFault::client_failed);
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

}  // namespace kivo::core
