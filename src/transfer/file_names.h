// The files of one transfer as the wire describes them.
#pragma once

#include <cstdint>
#include <string>

namespace kivo::transfer {

// One file of a list: its name without any folder, and exactly how many body bytes follow.
struct FileMeta {
  std::string name;
  std::uint64_t bytes = 0;
  bool operator==(const FileMeta&) const = default;
};

}  // namespace kivo::transfer
