// Reading one reply of the web site for the update check: status 200 only, a declared length
// within the limit, and a body that stops being read as soon as it would pass the limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/https_client.h"

namespace kivo::update {

// Sends request and returns its whole body, at most limit bytes. A failure before the reply's
// head arrived gives no_reply_sentence.
Result<std::vector<std::uint8_t>> download_update_body(const core::HttpsClient& client,
                                                       const core::HttpRequest& request,
                                                       std::size_t limit,
                                                       std::string_view no_reply_sentence);

}  // namespace kivo::update
