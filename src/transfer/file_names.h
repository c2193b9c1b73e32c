// The files of one transfer as the wire describes them, and the rules both ends apply to such a
// list before anything is created or sent: 1..64 files, names usable as they are on either
// system (no folder part, no control character, no reserved device name, no two equal ignoring
// case) and a total of at most 8 GiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kivo::transfer {

// One file of a list: its name without any folder, and exactly how many body bytes follow.
struct FileMeta {
  std::string name;
  std::uint64_t bytes = 0;

  bool operator==(const FileMeta&) const = default;
};

inline constexpr std::size_t max_files_per_transfer = 64;
inline constexpr std::size_t max_file_name_bytes = 240;
inline constexpr std::uint64_t max_transfer_bytes = 8589934592;  // 8 GiB, inclusive

inline constexpr std::string_view file_count_sentence = "Envie de 1 a 64 arquivos por vez.";
inline constexpr std::string_view file_names_sentence =
    "Há nomes incompatíveis ou repetidos. Envie esses arquivos separadamente.";
inline constexpr std::string_view transfer_size_sentence = "Envie até 8 GiB por transferência.";

// Whether name alone may be created as it is: 1..240 bytes of UTF-8, no white space at either
// end, no final '.', no control character or any of < > : " / \ | ? *, not a reserved device
// name.
bool is_acceptable_file_name(std::string_view name);

// The total of the list's bytes, or the sentence of the first rule it breaks, checked entry by
// entry in list order (a repeated name is one equal to an earlier one in Unicode lower case).
Result<std::uint64_t> check_file_metas(std::span<const FileMeta> items);

}  // namespace kivo::transfer
