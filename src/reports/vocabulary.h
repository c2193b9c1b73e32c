// The journal's vocabulary as the report upload knows it: 70 stage names, 101 reason codes and
// the 19 outcome words of core::outcome_words. A step's words reach the upload only from these
// lists, so a new step takes its words from here or adds them here. Membership is exact: byte
// for byte, case-sensitive, no trimming.
#pragma once

#include <array>
#include <string_view>

namespace kivo::reports {

extern const std::array<std::string_view, 70> stage_names;
extern const std::array<std::string_view, 101> reason_codes;

bool is_stage(std::string_view text);
bool is_reason_code(std::string_view text);
bool is_outcome_word(std::string_view text);

}  // namespace kivo::reports
