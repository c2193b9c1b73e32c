#include "update/update_body.h"

#include <charconv>

namespace kivo::update {
namespace {

constexpr std::string_view kNotObtained = "Não foi possível obter a atualização.";
constexpr std::string_view kInterrupted = "O download da atualização foi interrompido.";
constexpr std::string_view kOverLimit = "Download da atualização excedeu o limite.";

class LimitedBody final : public core::ResponseSink {
 public:
  explicit LimitedBody(std::size_t limit) : limit_(limit) {}

  bool on_head(const core::HttpResponseHead& head) override {
    head_seen = true;
    if (head.status != 200) {
      refused = true;
      return false;
    }
    if (const auto* length = head.find("content-length")) {
      std::uint64_t declared = 0;
      const auto* end = length->data() + length->size();
      const auto parsed = std::from_chars(length->data(), end, declared);
      if (parsed.ec != std::errc() || parsed.ptr != end || declared > limit_) {
        refused = true;
        return false;
      }
    }
    return true;
  }

  bool on_body(std::span<const std::uint8_t> piece) override {
    if (piece.size() > limit_ - body.size()) {
      over_limit = true;
      return false;
    }
    body.insert(body.end(), piece.begin(), piece.end());
    return true;
  }

  std::vector<std::uint8_t> body;
  bool head_seen = false;
  bool refused = false;
  bool over_limit = false;

 private:
  std::size_t limit_;
};

}  // namespace

Result<std::vector<std::uint8_t>> download_update_body(const core::HttpsClient& client,
                                                       const core::HttpRequest& request,
                                                       std::size_t limit,
                                                       std::string_view no_reply_sentence) {
  LimitedBody sink(limit);
  const auto outcome = client.send(request, sink);
  if (sink.refused) return error_from_static(kNotObtained);
  if (sink.over_limit) return error_from_static(kOverLimit);
  if (!outcome) return error_from_static(sink.head_seen ? kInterrupted : no_reply_sentence);
  if (outcome->stopped) return error_from_static(kInterrupted);
  return std::move(sink.body);
}

}  // namespace kivo::update
