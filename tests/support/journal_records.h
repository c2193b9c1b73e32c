// Reading back the diagnostics journal a test's steps wrote under a TempPlatform.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/temp_platform.h"

namespace kivo::test_support {

// LocalAppData/KivoUSB/logs/diagnostics.jsonl of the temporary platform.
std::filesystem::path journal_file(const TempPlatform& platform);

// The file's lines without their line feeds; none when the file is missing.
std::vector<std::string> journal_lines(const TempPlatform& platform);

// Every line parsed as JSON (a line that is not JSON fails the parse with an exception).
std::vector<nlohmann::json> journal_records(const TempPlatform& platform);

}  // namespace kivo::test_support
