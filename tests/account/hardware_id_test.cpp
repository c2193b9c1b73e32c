// The hardware id from the registry's machine GUID.
#include <string>

#include <gtest/gtest.h>

#include "account/hardware_id.h"
#include "account_platform.h"

namespace kivo::account {
namespace {

// SHA-256 of "fentoca-gurd-t4:3f2504e0-4f89-11d3-9a0c-0305e82c3301", computed apart.
constexpr const char* fixed_guid_id =
    "234ec796a6d3700a5d29c92d8fc5dd725c58e360c6a5287086ad1ac20bc529ef";

// The fixture installs the fixed machine GUID in the fake registry.
class HardwareIdTest : public ::testing::Test {
 protected:
  test::AccountPlatform platform_;
};

// hardware_id reads the GUID from the registry, while hardware_id_of takes it directly; both give
// the same digest.
TEST_F(HardwareIdTest, IsTheDigestOfThePrefixAndTheMachineGuid) {
  const auto id = hardware_id();
  ASSERT_TRUE(id) << id.error().sentence();
  EXPECT_EQ(*id, fixed_guid_id);
  EXPECT_EQ(hardware_id_of(test::fixed_machine_guid), fixed_guid_id);
}

// Blanks around the GUID are trimmed before hashing.
TEST_F(HardwareIdTest, BlanksAroundTheGuidDoNotChangeTheId) {
  platform_.set_machine_guid(std::string(" \t") + test::fixed_machine_guid + "  ");
  EXPECT_EQ(hardware_id(), fixed_guid_id);
}

// Length bounds: 7 units fail with the sentence below, 8 and 127 units pass, and 128 units fail.
TEST_F(HardwareIdTest, NeedsAGuidOf8To127Units) {
  platform_.set_machine_guid("1234567");
  auto short_id = hardware_id();
  ASSERT_FALSE(short_id);
  EXPECT_EQ(short_id.error().sentence(), "Não foi possível identificar este computador.");

  platform_.set_machine_guid("12345678");
  EXPECT_TRUE(hardware_id());
  platform_.set_machine_guid(std::string(127, 'a'));
  EXPECT_TRUE(hardware_id());
  platform_.set_machine_guid(std::string(128, 'a'));
  EXPECT_FALSE(hardware_id());
}

// Both a registry read error and a missing registry make the id fail.
TEST_F(HardwareIdTest, FailsWhenTheValueCannotBeRead) {
  platform_.registry.set("SOFTWARE\\Microsoft\\Cryptography", "MachineGuid",
                         std::unexpected(platform::registry_error_access_denied));
  EXPECT_FALSE(hardware_id());
  platform::current().registry = nullptr;
  EXPECT_FALSE(hardware_id());
}

}  // namespace
}  // namespace kivo::account
