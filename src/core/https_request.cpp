// Building requests and reading response heads and transport errors.
#include <algorithm>
#include <string>

#include "core/https_client.h"

namespace kivo::core {

HttpRequest& HttpRequest::header(std::string name, std::string_view value) {
  headers.push_back(HttpHeader{std::move(name), base::Secret::from(value), false});
  return *this;
}

HttpRequest& HttpRequest::sensitive_header(std::string name, base::Secret value) {
  headers.push_back(HttpHeader{std::move(name), std::move(value), true});
  return *this;
}

HttpRequest& HttpRequest::bearer(std::string_view credential) {
  base::Secret value = base::Secret::from("Bearer ");
  value.append(credential);
  return sensitive_header("Authorization", std::move(value));
}

HttpRequest& HttpRequest::bearer(const base::Secret& credential) {
  return bearer(credential.view());
}

HttpRequest& HttpRequest::json_body(const nlohmann::json& value) {
  std::string text = value.dump();
  raw_body("application/json", base::Secret::from(text));
  base::wipe(text);
  return *this;
}

HttpRequest& HttpRequest::raw_body(std::string content_type, base::Secret bytes) {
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

const std::string* HttpResponseHead::find(std::string_view lower_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_name) return &value;
  }
  return nullptr;
}

bool TransportError::involves(TransportFault fault) const {
  return std::ranges::find(chain, fault) != chain.end();
}

}  // namespace kivo::core
