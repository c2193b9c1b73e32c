// The account tests' service double: the local account service over real TLS, on the test's
// manual clock, and an endpoint whose site client trusts the development CA in place of the
// public roots (every other setting of the production site client is kept).
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "account/account_endpoint.h"
#include "account_platform.h"
#include "account_service.h"
#include "kivo/test_material.h"
#include "support/service_double.h"

namespace kivo::account::test {

inline std::string read_text_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The account site client, trusting only the development CA.
inline AccountEndpoint endpoint_at(std::string base_url) {
  AccountEndpoint endpoint;
  endpoint.base_url = std::move(base_url);
  endpoint.new_client = [] {
    core::ClientSettings settings = core::site_client_settings(core::SiteClientKind::account);
    settings.trust = core::TrustMode::pinned;
    settings.trust_anchor_pem = read_text_file(test_material::dev_ca_certificate);
    return core::HttpsClient::create(std::move(settings));
  };
  return endpoint;
}

inline devservice::ServiceOptions on_clock_of(AccountPlatform& platform) {
  devservice::ServiceOptions options;
  options.unix_now = [&platform] { return platform.now(); };
  return options;
}

// Waits (without a time limit of its own) until the double has logged count requests.
inline void wait_for_requests(const kivo::test::ServiceDouble& service, std::size_t count) {
  while (service.request_count() < count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace kivo::account::test
