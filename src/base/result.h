// Results of fallible operations: the value, or the user's finished Portuguese sentence.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace kivo::base {

// One finished sentence meant for the user. Reason codes never go here; they go to the journal.
class Error {
 public:
  explicit Error(std::string sentence) : sentence_(std::move(sentence)) {}

  const std::string& sentence() const noexcept { return sentence_; }
  bool operator==(const Error&) const = default;

 private:
  std::string sentence_;
};

template <class T>
using Result = std::expected<T, Error>;

// The error result carrying an owned copy of a fixed text.
inline std::unexpected<Error> error_from_static(std::string_view text) {
  return std::unexpected<Error>(Error(std::string(text)));
}

// The error result of a sentence built at run time.
inline std::unexpected<Error> error_from(std::string sentence) {
  return std::unexpected<Error>(Error(std::move(sentence)));
}

}  // namespace kivo::base

namespace kivo {
using base::Error;
using base::Result;
using base::error_from;
using base::error_from_static;
}  // namespace kivo
