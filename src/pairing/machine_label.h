// The label this computer gives itself when it creates or joins a session: the computer's name
// as the environment gives it, without control characters, at most 64 characters.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kivo::pairing {

inline constexpr std::size_t machine_label_limit = 64;

// The label made from the value of COMPUTERNAME: "Computador Windows" when it is absent or not
// valid UTF-8; otherwise its first 64 characters that are not control characters. Nothing else
// is trimmed, so an empty value gives an empty label.
std::string machine_label_from(std::optional<std::string_view> computer_name);

// machine_label_from of the process's COMPUTERNAME variable.
std::string machine_label();

}  // namespace kivo::pairing
