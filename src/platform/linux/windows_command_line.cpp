#include "platform/linux/windows_command_line.h"

namespace kivo::platform {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> split_windows_arguments(std::string_view parameters) {
  std::vector<std::string> arguments;
  std::size_t i = 0;
  const std::size_t size = parameters.size();
  while (true) {
    while (i < size && is_blank(parameters[i])) ++i;
    if (i >= size) break;

    std::string argument;
    bool quoted = false;
    while (i < size && (quoted || !is_blank(parameters[i]))) {
      std::size_t backslashes = 0;
      while (i < size && parameters[i] == '\\') {
        ++backslashes;
        ++i;
      }
      if (i < size && parameters[i] == '"') {
        argument.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          argument.push_back('"');
          ++i;
        } else if (quoted && i + 1 < size && parameters[i + 1] == '"') {
          argument.push_back('"');  // "" inside quotes
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        argument.append(backslashes, '\\');
        if (i < size && (quoted || !is_blank(parameters[i]))) argument.push_back(parameters[i++]);
      }
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

}  // namespace kivo::platform
