// Where the account service lives and how a client for one request to it is made.
//
// The program talks to the product's web site (the build's site address followed by
// "/vimbo/api/app") with a new site client per request: public roots, the system proxy, no
// redirects, connect 6 s, total 15 s, no User-Agent. Tests build an endpoint of their own that
// points at the service double and trusts its development CA in place of the public roots;
// nothing else of the request changes.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "core/https_client.h"

namespace kivo::account {

inline constexpr const char* account_service_path = "/vimbo/api/app";

struct AccountEndpoint {
  using ClientFactory =
      std::function<std::expected<std::shared_ptr<core::HttpsClient>, core::ClientFault>()>;

  // The service's base address; an action is added after "/".
  std::string base_url;
  // Called once per request.
  ClientFactory new_client;
};

// The build's site address + "/vimbo/api/app", with the account's site client.
AccountEndpoint production_account_endpoint();

}  // namespace kivo::account
