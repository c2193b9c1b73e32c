// The journal's vocabulary as the report upload knows it: 74 stage names, 124 reason codes and
// the outcome words of core::outcome_words. A step's words reach the upload only from these
// lists, so a new step takes its words from here or adds them here. Membership is exact: byte
// for byte, case-sensitive, no trimming.
#pragma once

#include <array>
#include <string_view>

namespace kivo::reports {

extern const std::array<std::string_view, 74> stage_names;
extern const std::array<std::string_view, 124> reason_codes;

bool is_stage(std::string_view text);
bool is_reason_code(std::string_view text);
bool is_outcome_word(std::string_view text);

}  // namespace kivo::reports
