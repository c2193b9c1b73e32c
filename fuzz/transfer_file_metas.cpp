// The rules of a FileMeta list as the peer sends it: each line of the input is one entry, its
// first eight bytes (when there are eight) the entry's size, the rest its name.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "transfer/file_names.h"

using namespace kivo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<transfer::FileMeta> items;
  while (!text.empty() && items.size() <= 70) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    transfer::FileMeta item;
    if (line.size() >= 8) {
      std::memcpy(&item.bytes, line.data(), 8);
      line.remove_prefix(8);
    }
    item.name = std::string(line);
    (void)transfer::is_acceptable_file_name(item.name);
    items.push_back(std::move(item));
  }
  (void)transfer::check_file_metas(items);
  return 0;
}
