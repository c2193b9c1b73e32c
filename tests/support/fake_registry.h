// A registry whose values the test sets: bytes in the system's form, or a system error code.
// Values not set read as not found.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "platform/registry.h"

namespace kivo::test_support {

class FakeRegistry final : public platform::Registry {
 public:
  using Read = std::expected<std::vector<std::uint8_t>, std::uint32_t>;

  // key_path '\' separated, as the program asks for it.
  void set(const std::string& key_path, const std::string& value_name, Read read) {
    values_[{key_path, value_name}] = std::move(read);
  }
  // A text value (one text: a string; several: a multi-string).
  void set_texts(const std::string& key_path, const std::string& value_name,
                 const std::vector<std::string>& texts,
                 platform::RegistryValueType type = platform::RegistryValueType::string) {
    set(key_path, value_name, *platform::registry_value_bytes(texts, type));
  }

  Read read_machine_value(std::string_view key_path, std::string_view value_name,
                          platform::RegistryValueType, std::size_t max_bytes) const override {
    const auto found = values_.find({std::string(key_path), std::string(value_name)});
    if (found == values_.end()) return std::unexpected(platform::registry_error_file_not_found);
    if (found->second && found->second->size() > max_bytes) {
      return std::unexpected(platform::registry_error_more_data);
    }
    return found->second;
  }

 private:
  std::map<std::pair<std::string, std::string>, Read> values_;
};

}  // namespace kivo::test_support
