// How a child process's non-zero exit becomes the user's sentence and the journal's reason code.
// The rule depends on the step's stage: background-access, remote-desktop and firewall/PowerShell
// steps have their own sentences, the USB/IP client's steps explain its error output, and any
// other outside component is judged by its exit code alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/fixed_text.h"

namespace kivo::core {

struct ProcessFailure {
  std::optional<FixedText> reason;
  std::string sentence;
};

// What a failed run's standard error may tell: the USB/IP client's error line for its stages, or
// nothing (the USB/IP server shares the stage of a release, but not the client's error lines).
enum class FailureOutput { by_stage, exit_code_only };

// subject starts the sentences that name the step ("A desconexão do driver USBip"); exit codes
// are written as signed decimals; standard_error is read only for the USB/IP client's stages.
ProcessFailure describe_process_failure(FixedText stage, std::string_view subject,
                                        std::int32_t exit_code, std::string_view standard_error,
                                        FailureOutput output = FailureOutput::by_stage);

}  // namespace kivo::core
