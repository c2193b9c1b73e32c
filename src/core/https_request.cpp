// Building requests and reading response heads and transport errors; the refusals of a request
// before it is sent.
#include <algorithm>
#include <cctype>
#include <string>

#include "core/https_client.h"
#include "core/https_transfer.h"

namespace kivo::core {

HttpRequest& HttpRequest::header(std::string name, std::string_view value) {
  // Plain headers are kept in the same Secret type as sensitive ones, with the flag false.
  headers.push_back(HttpHeader{std::move(name), base::Secret::from(value), false});
  return *this;
}

HttpRequest& HttpRequest::sensitive_header(std::string name, base::Secret value) {
  headers.push_back(HttpHeader{std::move(name), std::move(value), true});
  return *this;
}

HttpRequest& HttpRequest::bearer(std::string_view credential) {
  // The word and the credential are joined inside a Secret, so the full header value never sits in
  // a plain string.
  base::Secret value = base::Secret::from("Bearer ");
  value.append(credential);
  return sensitive_header("Authorization", std::move(value));
}

HttpRequest& HttpRequest::bearer(const base::Secret& credential) {
  return bearer(credential.view());
}

HttpRequest& HttpRequest::json_body(const nlohmann::json& value) {
  // The dumped text is copied into a Secret, and the plain copy is wiped before returning.
  std::string text = value.dump();
  raw_body("application/json", base::Secret::from(text));
  base::wipe(text);
  return *this;
}

HttpRequest& HttpRequest::raw_body(std::string content_type, base::Secret bytes) {
  // Removes every earlier Content-Type whatever its letter case, so repeated body calls leave
  // exactly one. Only A to Z of the stored name are lowered; for example, CONTENT-Type matches.
  std::erase_if(headers, [](const HttpHeader& h) {
    return std::ranges::equal(h.name, std::string_view("content-type"), [](char a, char b) {
      return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
  });
  header("Content-Type", content_type);
  body = std::move(bytes);
  return *this;
}

HttpRequest& HttpRequest::limit(std::chrono::milliseconds limit_value) {
  time_limit = limit_value;
  return *this;
}

// lower_name must already be lowercase, because on_header_line stores names lowered; for example,
// find("content-length") matches a reply's Content-Length. The first match wins.
const std::string* HttpResponseHead::find(std::string_view lower_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_name) return &value;
  }
  return nullptr;
}

bool TransportError::involves(TransportFault fault) const {
  return std::ranges::find(chain, fault) != chain.end();
}

namespace https_detail {

namespace {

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
  // The separators an HTTP token allows besides letters and digits.
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_header_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, is_token_char);
}

}  // namespace

bool is_header_value(std::string_view value) {
  return std::ranges::all_of(value, [](char c) {
    const auto u = static_cast<unsigned char>(c);
    // 0x20 to 0x7e only: tab, CR, LF and bytes above 0x7e fail, which keeps a value from spilling
    // into another header line.
    return u >= 0x20 && u <= 0x7e;
  });
}

std::optional<TransportError> refuse_before_sending(const HttpRequest& request) {
  // Runs before any handle is leased, so a refused request costs no connection.
  if (!starts_with_https(request.url)) {
    return transport_error({TransportFault::other}, "scheme_refused");
  }
  for (const auto& header : request.headers) {
    // An empty value passes; HeaderList then sends it as Name;.
    if (!is_header_name(header.name) || !is_header_value(header.value.view())) {
      return transport_error({TransportFault::other}, "header_refused");
    }
  }
  return std::nullopt;
}

const char* method_word(HttpMethod method) {
  switch (method) {
    case HttpMethod::get: return "GET";
    case HttpMethod::post: return "POST";
    case HttpMethod::put: return "PUT";
    case HttpMethod::patch: return "PATCH";
    case HttpMethod::del: return "DELETE";
  }
  // Reached only for a value outside the enum's named cases.
  return "GET";
}

}  // namespace https_detail

}  // namespace kivo::core
