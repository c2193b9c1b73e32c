#include "account/account_endpoint.h"

#include "kivo/build_config.h"

namespace kivo::account {

AccountEndpoint production_account_endpoint() {
  AccountEndpoint endpoint;
  // Appended into one string: g++ 12 at -O2 misjudges the temporaries of "+" as an overflow.
  endpoint.base_url.append(build::site_url).append(account_service_path);
  endpoint.new_client = [] {
    return core::HttpsClient::create(core::site_client_settings(core::SiteClientKind::account));
  };
  return endpoint;
}

}  // namespace kivo::account
