// A text of the program itself: journal stages, outcomes and reason codes. It can only be made
// from a string literal at compile time, so nothing built at run time (and nothing that came
// from outside) can reach the journal through it. The compiler also checks the vocabulary's
// spelling: lowercase ASCII letters, digits, '_' and '.', not empty.
#pragma once

#include <cstddef>
#include <string_view>

namespace kivo::core {

class FixedText {
 public:
  template <std::size_t N>
  consteval FixedText(const char (&text)[N]) : text_(text, N - 1) {  // NOLINT: implicit on purpose
    // Reading the characters here refuses any array that is not a constant.
    if (N < 2 || text[N - 1] != '\0') invalid_fixed_text();
    for (std::size_t i = 0; i + 1 < N; ++i) {
      const char c = text[i];
      const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
      if (!allowed) invalid_fixed_text();
    }
  }

  constexpr std::string_view view() const noexcept { return text_; }
  constexpr operator std::string_view() const noexcept { return text_; }  // NOLINT
  friend constexpr bool operator==(FixedText a, FixedText b) noexcept { return a.text_ == b.text_; }

 private:
  // Not constexpr: reaching it during constant evaluation makes the literal a compile error.
  static void invalid_fixed_text();

  std::string_view text_;
};

}  // namespace kivo::core
