#include "core/powershell_script.h"

#include <array>

#include "base/text.h"
#include "core/powershell.h"

namespace kivo::core {
namespace {

// The UTF-8 forms of the characters PowerShell takes as single quotes.
constexpr std::array<std::string_view, 5> single_quotes = {
    "\x27",          // U+0027 apostrophe
    "\xE2\x80\x98",  // U+2018 left single quotation mark
    "\xE2\x80\x99",  // U+2019 right single quotation mark
    "\xE2\x80\x9A",  // U+201A single low-9 quotation mark
    "\xE2\x80\x9B",  // U+201B single high-reversed-9 quotation mark
};

}  // namespace

std::string escape_powershell_quotes(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  while (!text.empty()) {
    std::size_t length = 1;
    for (const std::string_view quote : single_quotes) {
      if (text.starts_with(quote)) {
        out += quote;  // the extra copy; the original follows below
        length = quote.size();
        break;
      }
    }
    out += text.substr(0, length);
    text.remove_prefix(length);
  }
  return out;
}

std::string powershell_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 10);
  out += '\'';
  out += escape_powershell_quotes(text);
  out += '\'';
  return out;
}

std::optional<std::string> powershell_hardening_prefix(
    const std::filesystem::path& powershell_path) {
  const std::filesystem::path folder = powershell_path.parent_path();
  if (folder.empty()) return std::nullopt;
  const std::string modules = base::utf8_lossy((folder / "Modules").string());
  return "$env:PSModulePath='" + escape_powershell_quotes(modules) +
         "';$env:DOTNET_STARTUP_HOOKS=$null;$env:DOTNET_ADDITIONAL_DEPS=$null;"
         "$env:DOTNET_SHARED_STORE=$null;$env:CORECLR_ENABLE_PROFILING='0';"
         "$env:COR_ENABLE_PROFILING='0';";
}

Result<std::string> harden_powershell_script(std::string_view script) {
  const Result<std::filesystem::path> powershell = windows_powershell_path();
  if (!powershell) return std::unexpected(powershell.error());
  std::optional<std::string> prefix = powershell_hardening_prefix(*powershell);
  if (!prefix) return error_from_static("Pasta PowerShell indisponível.");
  *prefix += script;
  return std::move(*prefix);
}

}  // namespace kivo::core
