/*
 * Sends several requests at once on leased easy handles driven by one libcurl multi handle, and
 * returns one result per request in input order. Each request is checked with
 * refuse_before_sending, configured into its own ParallelExchange, tagged with its index through
 * CURLOPT_PRIVATE and added to MultiHandle. The loop performs, reads finished transfers, turns
 * each into a result with finish_transfer, then waits up to one second for activity. multi is
 * declared after exchanges, so it is destroyed first and takes out any remaining easy handles
 * before the leases reset them and return them to the pool.
 */
#include <curl/curl.h>

#include <memory>
#include <optional>
#include <vector>

#include "core/https_client.h"
#include "core/https_handles.h"
#include "core/https_transfer.h"

namespace kivo::core {

namespace {

// One request of a parallel send while libcurl's multi handle drives it.
struct ParallelExchange {
  explicit ParallelExchange(HttpsClient::Impl& impl) : lease(impl) {}
  // Declared before the lease: the lease resets the handle first.
  https_detail::HeaderList headers;
  HttpsClient::Impl::Lease lease;
  // libcurl's callbacks write into transfer, so it must live until the handle leaves the multi
  // handle.
  https_detail::Transfer transfer;
  // True while the easy handle is inside the multi handle.
  bool added = false;
};

// A multi handle that takes its easy handles out before it is cleaned up.
class MultiHandle {
 public:
  MultiHandle() : multi_(curl_multi_init()) {}
  MultiHandle(const MultiHandle&) = delete;
  MultiHandle& operator=(const MultiHandle&) = delete;
  ~MultiHandle() {
    // Handles still added, for example after perform or poll failed, are removed before cleanup.
    for (CURL* easy : added_) curl_multi_remove_handle(multi_, easy);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
  }
  // Null when curl_multi_init failed; send_all tests this before adding any handle.
  CURLM* get() const { return multi_; }
  bool add(CURL* easy) {
    if (curl_multi_add_handle(multi_, easy) != CURLM_OK) return false;
    added_.push_back(easy);
    return true;
  }
  void remove(CURL* easy) {
    curl_multi_remove_handle(multi_, easy);
    // added_ lists only the handles still inside, so the destructor removes each handle once.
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
    return std::unexpected(https_detail::transport_error({TransportFault::other}, reason));
  };
  // A slot stays empty until its request is refused, fails to start or finishes; a slot still
  // empty at the end becomes transport_failed.
  std::vector<std::optional<Result>> results(requests.size());
  // The exchanges end after the multi handle took their easy handles out.
  std::vector<std::unique_ptr<ParallelExchange>> exchanges(requests.size());
  MultiHandle multi;
  std::size_t running = 0;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    // A refused request never leases a handle and never connects.
    if (auto refused = https_detail::refuse_before_sending(*requests[i].request)) {
      results[i] = std::unexpected(std::move(*refused));
      continue;
    }
    auto exchange = std::make_unique<ParallelExchange>(*impl_);
    CURL* h = exchange->lease.get();
    exchange->transfer.sink = requests[i].sink;
    // A null multi handle, a failed lease, a refused option or a failed add gives client_failed
    // for that request alone; the others still run. The exchange then ends here, and its handle
    // goes back to the pool.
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

  // running counts added transfers that have not finished; when every request was refused, the
  // loop never runs.
  while (running > 0) {
    int still_running = 0;
    // A multi failure ends the loop, and unfinished requests fall through to transport_failed.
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
      results[i] = https_detail::finish_transfer(code, h, exchanges[i]->transfer);
      --running;
    }
    // Waits at most 1000 ms for socket activity and then performs again, so time-outs are still
    // checked when nothing arrives.
    if (running > 0 && curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr) != CURLM_OK) break;
  }

  std::vector<Result> out;
  out.reserve(results.size());
  for (auto& result : results) out.push_back(result ? std::move(*result) : failed("transport_failed"));
  return out;
}

}  // namespace kivo::core
