/*
 * Locates the diagnostics journal a temporary platform's steps write under its LocalAppData, and
 * reads it back as raw lines or as parsed JSON records.
 */
#include "support/journal_records.h"

#include <fstream>

namespace kivo::test_support {

std::filesystem::path journal_file(const TempPlatform& platform) {
  return platform.local_app_data() / "KivoUSB" / "logs" / "diagnostics.jsonl";
}

std::vector<std::string> journal_lines(const TempPlatform& platform) {
  std::vector<std::string> lines;
  std::ifstream in(journal_file(platform), std::ios::binary);
  // A missing file opens as a failed stream and gives no lines; binary mode keeps any carriage
  // return, as getline drops only the line feed.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<nlohmann::json> journal_records(const TempPlatform& platform) {
  std::vector<nlohmann::json> records;
  for (const std::string& line : journal_lines(platform)) {
    records.push_back(nlohmann::json::parse(line));
  }
  return records;
}

}  // namespace kivo::test_support
