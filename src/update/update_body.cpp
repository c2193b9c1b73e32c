/*
 * Downloads one reply into memory through a CheckedBodySink whose head callback is
 * acceptable_head. It then turns the sink's flags and the client's outcome into one sentence for
 * each way of failing, or returns the body.
 */
#include "update/update_body.h"

#include <charconv>

#include "core/checked_body.h"

namespace kivo::update {
namespace {

constexpr std::string_view kNotObtained = "Não foi possível obter a atualização.";
constexpr std::string_view kInterrupted = "O download da atualização foi interrompido.";
constexpr std::string_view kOverLimit = "Download da atualização excedeu o limite.";

// Status 200 only, and a declared length within the limit.
bool acceptable_head(const core::HttpResponseHead& head, std::size_t limit) {
  if (head.status != 200) return false;
  const auto* length = head.find("content-length");
  if (length == nullptr) return true;
  std::uint64_t declared = 0;
  const auto* end = length->data() + length->size();
  const auto parsed = std::from_chars(length->data(), end, declared);
  // The whole header must be digits that fit in 64 bits. With a limit of 16384, "16384" passes,
  // while "16385", "+5", " 5" or an overflowing value refuse the reply.
  return parsed.ec == std::errc() && parsed.ptr == end && declared <= limit;
}

}  // namespace

Result<std::vector<std::uint8_t>> download_update_body(const core::HttpsClient& client,
                                                       const core::HttpRequest& request,
                                                       std::size_t limit,
                                                       std::string_view no_reply_sentence) {
  core::CheckedBodySink sink(limit, [limit](const core::HttpResponseHead& head) {
    return acceptable_head(head, limit);
  });
  const auto outcome = client.send(request, sink);
  // The sink's flags are read before the outcome, so a refused head or an over-limit body names
  // its own cause even when send also reports a failure.
  if (sink.refused) return error_from_static(kNotObtained);
  if (sink.over_limit) return error_from_static(kOverLimit);
  if (!outcome) return error_from_static(sink.head_seen ? kInterrupted : no_reply_sentence);
  if (outcome->stopped) return error_from_static(kInterrupted);
  return std::move(sink.body);
}

}  // namespace kivo::update
