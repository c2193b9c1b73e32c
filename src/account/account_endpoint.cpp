#include "account/account_endpoint.h"

#include "kivo/build_config.h"

namespace kivo::account {

AccountEndpoint production_account_endpoint() {
  AccountEndpoint endpoint;
  endpoint.base_url = std::string(build::site_url) + account_service_path;
  endpoint.new_client = [] {
    return core::HttpsClient::create(core::site_client_settings(core::SiteClientKind::account));
  };
  return endpoint;
}

}  // namespace kivo::account
