/*
 * Host helpers that need no window: the sentence for an unhandled command, the permission check
 * for bridge operations, and Reply. Reply owns one page call's sink and runs it once, either with
 * the answer or, when it is dropped or overwritten unanswered, with the interruption sentence.
 */
#include "platform/host.h"

#include <algorithm>
#include <stdexcept>

namespace kivo::platform {

std::string unknown_command_sentence(std::string_view command) {
  // Only a non-empty name of at most 64 letters, digits or underscores is echoed. "get_status"
  // gives "Comando desconhecido: get_status.", while "a b" gives the bare sentence.
  const bool plain = !command.empty() && command.size() <= 64 &&
                     std::ranges::all_of(command, [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c >= '0' && c <= '9') || c == '_';
                     });
  if (!plain) {
    return "Comando desconhecido.";
  }
  return "Comando desconhecido: " + std::string(command) + ".";
}

bool operation_allowed(const HostConfig& config, std::string_view label,
                       std::string_view operation) {
  // The label and the operation must appear in the same set; a label in one set and the operation
  // in another do not combine.
  return std::ranges::any_of(config.permissions, [&](const PermissionSet& set) {
    return std::ranges::find(set.windows, label) != set.windows.end() &&
           std::ranges::find(set.operations, operation) != set.operations.end();
  });
}

Reply::Reply(Sink sink) : sink_(std::move(sink)) {}

Reply::Reply(Reply&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    // The pending channel being replaced is answered with the interruption sentence first.
    abandon();
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

Reply::~Reply() { abandon(); }

void Reply::json(nlohmann::ordered_json value) { answer(ReplyBody(std::move(value))); }

void Reply::bytes(std::vector<std::uint8_t> data) {
  answer(ReplyBody(std::in_place_type<std::vector<std::uint8_t>>, std::move(data)));
}

void Reply::error(Error sentence) { answer(ReplyBody(std::move(sentence))); }

void Reply::result(Result<nlohmann::ordered_json> value) {
  if (value) {
    json(std::move(*value));
  } else {
    error(std::move(value.error()));
  }
}

void Reply::answer(ReplyBody body) {
  if (!sink_) {
    throw std::logic_error("page call answered twice or without a channel");
  }
  // The channel is spent before the sink runs, so a sink that throws cannot be answered again.
  Sink sink = std::exchange(sink_, nullptr);
  sink(std::move(body));
}

void Reply::abandon() noexcept {
  if (!sink_) {
    return;
  }
  Sink sink = std::exchange(sink_, nullptr);
  // abandon is noexcept and runs from the destructor, so an exception from the sink is swallowed
  // here.
  try {
    sink(ReplyBody(Error(std::string(kReplyInterruptedSentence))));
  } catch (...) {
    // Nothing more can be told to a page whose channel failed.
  }
}

}  // namespace kivo::platform
