// The pieces of one libcurl transfer that the single and the parallel sends share: the refusals
// before any connection, the request's header list, the reading of the reply's head and body into
// the caller's sink, and the transport error a finished transfer gives. Internal to the client's
// sources.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "core/https_client.h"

namespace kivo::core::https_detail {

TransportError transport_error(std::initializer_list<TransportFault> chain,
                               std::string_view reason);

// Visible ASCII and the space between words; no control character, nothing beyond ASCII.
bool is_header_value(std::string_view value);

// Refusals that must happen before any connection: a scheme other than https, a header that is
// not a token name with a visible ASCII value.
std::optional<TransportError> refuse_before_sending(const HttpRequest& request);

const char* method_word(HttpMethod method);

// A curl header list whose copies of the header lines are wiped before they are freed.
class HeaderList {
 public:
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList();

  bool add(std::string_view name, std::string_view value);

  // Keeps libcurl from sending a header of its own: the name with a colon and nothing after it.
  // (A name with an empty value would go out as "Name:" instead of being left out.)
  bool remove(std::string_view name);

  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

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

// libcurl's header and write callbacks; user is the Transfer.
std::size_t on_header_line(char* buffer, std::size_t size, std::size_t count, void* user);
std::size_t on_body_piece(char* buffer, std::size_t size, std::size_t count, void* user);

// The outcome of a transfer that libcurl finished with code.
std::expected<HttpOutcome, TransportError> finish_transfer(CURLcode code, CURL* h,
                                                           Transfer& transfer);

}  // namespace kivo::core::https_detail
