// Reading a Windows command-line text into separate arguments, as the system's C runtime reads
// the parameters it is given: blanks (space, tab) separate arguments outside double quotes; a
// double quote toggles quoting; inside quotes "" is one literal double quote; 2n backslashes
// before a double quote stand for n backslashes and the quote toggles, 2n+1 for n backslashes and
// a literal double quote; other backslashes are literal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kivo::platform {

std::vector<std::string> split_windows_arguments(std::string_view parameters);

}  // namespace kivo::platform
