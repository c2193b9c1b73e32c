// The whole content of a file as bytes, "" when it cannot be read. Copying the stream's buffer
// (rather than building a string from stream iterators, where g++ 12 sees a possible null access
// once optimised) keeps the optimised builds of the test code warning-free.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kivo::test {

inline std::string whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

}  // namespace kivo::test
