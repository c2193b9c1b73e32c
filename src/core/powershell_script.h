// The texts of a PowerShell run: values made safe for single-quoted literals, the hardening
// prefix put in front of every script of the program, and the loader that reads the script from
// standard input.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kivo::core {

// The text with every character PowerShell reads as a single quote (U+0027, U+2018, U+2019,
// U+201A, U+201B) written twice, so the text can sit between two apostrophes as one literal.
// Nothing else changes.
std::string escape_powershell_quotes(std::string_view text);

// The text as one single-quoted PowerShell literal, escaped as above.
std::string powershell_literal(std::string_view text);

// The prefix for a PowerShell executable at powershell_path: module loading pinned to the
// system's module folder beside it, the .NET start-up hook and dependency variables cleared and
// both profiler switches off. Nothing when the path has no folder.
std::optional<std::string> powershell_hardening_prefix(const std::filesystem::path& powershell_path);

// The script behind the hardening prefix of the system's Windows PowerShell, or the sentence
// when its folder is unknown.
Result<std::string> harden_powershell_script(std::string_view script);

// The one argument that makes PowerShell read the whole of standard input as UTF-8 and run it
// as one script block, every error terminating and the output in UTF-8.
inline constexpr std::string_view powershell_stdin_loader =
    "$ErrorActionPreference='Stop';[Console]::OutputEncoding=[Text.UTF8Encoding]::new($false);"
    "$reader=[IO.StreamReader]::new([Console]::OpenStandardInput(),[Text.UTF8Encoding]::new("
    "$false));$code=$reader.ReadToEnd();$reader.Dispose();& ([scriptblock]::Create($code))";

}  // namespace kivo::core
