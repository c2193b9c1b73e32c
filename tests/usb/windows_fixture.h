// A temporary platform with a fake Windows root whose PowerShell answers as each test sets, and
// the journal records the steps wrote.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/result.h"
#include "support/fake_windows.h"
#include "support/journal_records.h"
#include "support/temp_platform.h"

namespace kivo::usb {

class WindowsFixture : public ::testing::Test {
 protected:
  WindowsFixture() { windows_.install(test_support::FakeProgram::powershell); }

  // The records of one stage, in order.
  std::vector<nlohmann::json> records(std::string_view stage) const {
    std::vector<nlohmann::json> found;
    for (const auto& record : test_support::journal_records(platform_)) {
      if (record["stage"] == stage) found.push_back(record);
    }
    return found;
  }

  void powershell_prints(std::string output, int exit_code = 0) {
    windows_.set_reply(test_support::FakeProgram::powershell,
                       {.standard_output = std::move(output), .exit_code = exit_code});
  }

  // The script text of every PowerShell run so far (the hardening prefix included).
  std::vector<std::string> scripts() const {
    std::vector<std::string> texts;
    for (const auto& call : windows_.calls(test_support::FakeProgram::powershell)) {
      texts.push_back(call.standard_input);
    }
    return texts;
  }

  template <class T>
  static std::string sentence(const Result<T>& result) {
    return result ? std::string("success") : result.error().sentence();
  }

  test_support::TempPlatform platform_;
  test_support::FakeWindows windows_;
};

}  // namespace kivo::usb
