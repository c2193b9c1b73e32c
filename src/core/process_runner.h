// Running one outside program: an optional script on its standard input, its output captured
// within hard limits, a time limit, and every failure turned into one finished sentence. Each run
// leaves one journal record under the caller's stage.
//
// The child starts in the program's own folder, with the program's environment minus the
// variables that could inject code into it, as the leader of its own process group: ending it
// on a time-out ends everything it started. A run blocks its thread; up to three short-lived
// pipe threads drain standard output and standard error and feed the script.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "core/fixed_text.h"

namespace kivo::core {

inline constexpr std::size_t process_script_limit = 262'144;  // bytes on standard input
inline constexpr std::size_t process_output_limit = 65'536;   // per pipe and both together

// The bytes the program wrote to standard output when it ended with exit code 0 (standard error
// is then discarded), or the sentence for the failure. The sentences that name the step start
// with subject; a time-out names time_limit in whole seconds.
Result<std::string> run_process(const std::filesystem::path& program,
                                std::span<const std::string> arguments, FixedText stage,
                                std::string_view subject, base::Duration time_limit,
                                std::optional<std::string_view> script = std::nullopt);

}  // namespace kivo::core
