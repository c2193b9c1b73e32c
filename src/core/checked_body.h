// A response sink that first lets the caller judge the reply's head, then keeps its body in
// memory and stops the transfer as soon as the body would pass a byte limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "core/https_client.h"

namespace kivo::core {

class CheckedBodySink final : public ResponseSink {
 public:
  CheckedBodySink(std::size_t limit, std::function<bool(const HttpResponseHead&)> accept_head)
      : limit_(limit), accept_head_(std::move(accept_head)) {}

  bool on_head(const HttpResponseHead& head) override {
    head_seen = true;
    refused = !accept_head_(head);
    return !refused;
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
  bool head_seen = false;  // the reply's status arrived
  bool refused = false;    // the head was not accepted; no body was read
  bool over_limit = false;

 private:
  std::size_t limit_;
  std::function<bool(const HttpResponseHead&)> accept_head_;
};

}  // namespace kivo::core
