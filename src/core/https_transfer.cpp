/*
 * Holds the transfer helpers the single and parallel sends share: turning libcurl result codes
 * into TransportError values, a header list whose lines are wiped before they are freed, and the
 * header and write callbacks that feed a Transfer. on_header_line builds the head line by line and
 * delivers only a head whose status is 200 or more. on_body_piece delivers the head first if it
 * has not gone out yet, then passes the body bytes to the sink. When the sink refuses either one,
 * stopped is set and the callback returns 0, so libcurl aborts. finish_transfer then picks a
 * stopped outcome, a classified error or a full outcome, and delivers the head if no callback did.
 */
#include "core/https_transfer.h"

#include <openssl/crypto.h>

#include <cctype>
#include <charconv>
#include <string>

#include "base/secret.h"

namespace kivo::core::https_detail {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // An all-blank line gives an empty view, which on_header_line takes as the end of a head.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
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
      // APPCONNECT_TIME_T stays 0 until a TLS handshake completes. For example, a first request
      // that times out mid-handshake gives connect plus timeout, while a reused connection counts
      // 0 new connections and gives timeout alone.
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
    // Every other code, including a write aborted by the sink when stopped was not set, becomes
    // transport_failed.
    default:
      return transport_error({TransportFault::other}, "transport_failed");
  }
}

}  // namespace

TransportError transport_error(std::initializer_list<TransportFault> chain,
                               std::string_view reason) {
  return TransportError{std::vector<TransportFault>(chain), reason};
}

HeaderList::~HeaderList() {
  // Each node holds libcurl's own copy of a line, which may carry a credential, so its bytes are
  // cleansed before the list is freed.
  for (curl_slist* node = list_; node != nullptr; node = node->next) {
    if (node->data != nullptr) OPENSSL_cleanse(node->data, std::char_traits<char>::length(node->data));
  }
  curl_slist_free_all(list_);
}

bool HeaderList::add(std::string_view name, std::string_view value) {
  base::Secret line = base::Secret::from(name);
  // curl's way of sending a header with an empty value is "Name;".
  line.append(value.empty() ? std::string_view(";") : std::string_view(": "));
  line.append(value);
  // An explicit terminator, since the Secret's bytes go to curl_slist_append as a C string; for
  // example Accept: x becomes "Accept: x\0".
  line.append(std::string_view("\0", 1));
  // curl_slist_append copies the line, so the Secret can be freed when add returns; on failure
  // list_ is left as it was.
  curl_slist* added = curl_slist_append(list_, reinterpret_cast<const char*>(line.data()));
  if (added == nullptr) return false;
  list_ = added;
  return true;
}

bool HeaderList::remove(std::string_view name) {
  const std::string line = std::string(name) + ":";
  curl_slist* added = curl_slist_append(list_, line.c_str());
  if (added == nullptr) return false;
  list_ = added;
  return true;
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
    // Needs the space plus three characters; for example, HTTP/1.1 204 No Content gives 204, and a
    // malformed code leaves the status at 0.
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
  // A line without a colon is ignored. Both sides are trimmed and the name lowered, so
  // Content-Type : text/html gives content-type and text/html.
  if (colon != std::string_view::npos) {
    transfer.head.headers.emplace_back(lower(trim_blanks(content.substr(0, colon))),
                                       std::string(trim_blanks(content.substr(colon + 1))));
  }
  return length;
}

std::size_t on_body_piece(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  // Makes the sink always get on_head before on_body, even when no blank line delivered the head.
  if (!transfer.head_delivered && !transfer.deliver_head()) return 0;
  // Returning 0 here equals the length, so libcurl sees no error.
  if (length == 0) return 0;
  if (!transfer.sink->on_body({reinterpret_cast<const std::uint8_t*>(buffer), length})) {
    transfer.stopped = true;
    return 0;
  }
  return length;
}

std::expected<HttpOutcome, TransportError> finish_transfer(CURLcode code, CURL* h,
                                                           Transfer& transfer) {
  // A sink that stopped the transfer gets an outcome, not an error, even though libcurl reports
  // the aborted write as a failure.
  if (transfer.stopped) return HttpOutcome{std::move(transfer.head), true};
  if (code != CURLE_OK) return std::unexpected(classify(code, h));
  if (!transfer.head_delivered) {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // A parsed status line wins; libcurl's code fills in only when none was parsed.
    if (transfer.head.status == 0) transfer.head.status = static_cast<int>(status);
    if (!transfer.deliver_head()) return HttpOutcome{std::move(transfer.head), true};
  }
  return HttpOutcome{std::move(transfer.head), false};
}

}  // namespace kivo::core::https_detail
