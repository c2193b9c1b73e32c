// The program's own scheme: pages are addressed as kivo://localhost/<path> and served by the
// HostConfig's SchemeHandler. Only these documents (and the empty about:blank) may be shown.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "platform/host.h"

namespace kivo::platform::linux_host {

inline constexpr const char* kScheme = "kivo";

// "index.html" -> "kivo://localhost/index.html"; "about:blank" stays as it is.
std::string page_url(std::string_view page);

// True for an address of the program's scheme.
bool is_program_document(const char* uri);

// True for the addresses a web view may navigate to: the program's scheme and about:blank.
bool navigation_allowed(const char* uri);

// Registers the scheme on the context as secure and CORS-enabled and serves its requests with
// `handler` while its owner keeps it. The context only watches the handler: WebKit may keep the
// context past the end of the run, and a request it sends then is answered as not found.
void register_program_scheme(WebKitWebContext* context,
                             std::weak_ptr<const SchemeHandler> handler);

}  // namespace kivo::platform::linux_host
