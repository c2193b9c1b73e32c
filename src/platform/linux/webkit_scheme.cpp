/*
 * Serves the program's scheme by passing each request path to the SchemeHandler and turning its
 * SchemeResponse into a WebKit response, and decides which addresses count as the program's own.
 * register_program_scheme hands WebKit a heap-allocated weak handle as user data, which WebKit
 * frees through forget_handler. serve_request locks that handle per request, so an expired or
 * empty handler is answered with 404.
 */
#include "platform/linux/webkit_scheme.h"

#include <libsoup/soup.h>

#include <cstring>
#include <exception>

#include "platform/linux/webkit_gobject.h"

namespace kivo::platform::linux_host {
namespace {

constexpr std::string_view kBlank = "about:blank";

void finish_with(WebKitURISchemeRequest* request, const SchemeResponse& answer) {
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  const auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
  // The memory stream keeps its own reference to the bytes, so this one is released right away.
  g_bytes_unref(bytes);
  const auto response =
      adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(answer.body.size())));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status),
                                        nullptr);
  if (!answer.content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

using HandlerWatch = std::weak_ptr<const SchemeHandler>;

void serve_request(WebKitURISchemeRequest* request, gpointer data) noexcept {
  const auto handler = static_cast<const HandlerWatch*>(data)->lock();
  // The default answer: 404 with an empty body, kept when the handler is gone or empty.
  SchemeResponse answer{.status = 404, .content_type = "text/plain", .headers = {}, .body = {}};
  if (handler != nullptr && *handler) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    try {
      // A request with no path is served as "/". An exception becomes a 500, and noexcept keeps
      // anything else from unwinding into WebKit's C callback.
      answer = (*handler)(path != nullptr ? path : "/");
    } catch (const std::exception&) {
      answer = SchemeResponse{.status = 500, .content_type = "text/plain", .headers = {},
                              .body = {}};
    }
  }
  finish_with(request, answer);
}

void forget_handler(gpointer data) noexcept { delete static_cast<HandlerWatch*>(data); }

}  // namespace

std::string page_url(std::string_view page) {
  if (page == kBlank) {
    return std::string(page);
  }
  while (page.starts_with('/')) {
    page.remove_prefix(1);
  }
  // Appended into one string: g++ 12 at -O2 misjudges the temporaries of "+" as an overflow.
  std::string url(kScheme);
  url.append("://localhost/").append(page);
  return url;
}

bool is_program_document(const char* uri) {
  // A null address or one without a scheme is not the program's; g_uri_peek_scheme lowercases the
  // scheme before the comparison.
  const char* scheme = uri != nullptr ? g_uri_peek_scheme(uri) : nullptr;
  return scheme != nullptr && std::strcmp(scheme, kScheme) == 0;
}

bool navigation_allowed(const char* uri) {
  // about:blank must match exactly, so about:blank#x is refused.
  return uri != nullptr && (is_program_document(uri) || kBlank == uri);
}

void register_program_scheme(WebKitWebContext* context,
                             std::weak_ptr<const SchemeHandler> handler) {
  webkit_web_context_register_uri_scheme(context, kScheme, serve_request,
                                         new HandlerWatch(std::move(handler)), forget_handler);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

}  // namespace kivo::platform::linux_host
