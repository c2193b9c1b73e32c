// Registry reads on Linux: files mirroring the key path under the Windows root, and the machine
// GUID from the machine id.
#include "platform/linux/registry_linux.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "support/fake_windows.h"
#include "support/temp_platform.h"

namespace kivo::platform {
namespace {

namespace fs = std::filesystem;

using namespace std::string_view_literals;

// The key path with backslashes, as callers give it; value_file shows where it lands on disk.
constexpr const char* attestation_key = "SOFTWARE\\KivoUSB\\TrustedComponents\\usbipd";

// Encodes little-endian UTF-16, low byte first: u'A' (0x41) gives 0x41, 0x00.
std::vector<std::uint8_t> utf16(std::u16string_view text) {
  std::vector<std::uint8_t> bytes;
  for (const char16_t unit : text) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

class LinuxRegistryReads : public ::testing::Test {
 protected:
  // Reads through the installed platform's registry, as strings by default, with room for 8192
  // bytes.
  auto read(std::string_view key, std::string_view value,
            RegistryValueType type = RegistryValueType::string, std::size_t limit = 8192) {
    return current().registry->read_machine_value(key, value, type, limit);
  }
  fs::path value_file(std::string_view value) const {
    // Each key part becomes a folder under registry/HKLM in the Windows root, and each value
    // becomes a file in it.
    return windows_.root() / "registry/HKLM/SOFTWARE/KivoUSB/TrustedComponents/usbipd" /
           std::string(value);
  }

  test_support::TempPlatform platform_;
  test_support::FakeWindows windows_;
};

TEST_F(LinuxRegistryReads, StringValueComesAsUtf16WithItsNul) {
  windows_.set_registry_value(attestation_key, "Path", {"C:\\Program Files\\usbipd-win\\ação.exe"});
  // The sv literal keeps its embedded \0, so the expected bytes include the string's terminating
  // NUL.
  EXPECT_EQ(read(attestation_key, "Path"), utf16(u"C:\\Program Files\\usbipd-win\\ação.exe\0"sv));
}

TEST_F(LinuxRegistryReads, OneFinalLineFeedIsNotPartOfTheValue) {
  windows_.set_registry_value(attestation_key, "SHA256", {"ab\n"});
  // Only one final line feed is dropped; the value is then encoded with its NUL.
  EXPECT_EQ(read(attestation_key, "SHA256"), utf16(u"ab\0"sv));
}

TEST_F(LinuxRegistryReads, MultiStringValueHasOneEntryPerLine) {
  windows_.set_registry_value(attestation_key, "UpperFilters", {"UsbDk", "😀x"});
  // Each entry ends in NUL and the list ends in one more; the emoji takes two UTF-16 units.
  EXPECT_EQ(read(attestation_key, "UpperFilters", RegistryValueType::multi_string),
            utf16(u"UsbDk\0😀x\0\0"sv));
}

TEST_F(LinuxRegistryReads, ErrorCodesOfTheSystem) {
  windows_.set_registry_value(attestation_key, "Path", {"x"});
  EXPECT_EQ(read(attestation_key, "Missing").error(), registry_error_file_not_found);
  EXPECT_EQ(read("SOFTWARE\\KivoUSB\\Nothing", "Path").error(), registry_error_file_not_found);
  // ".." in the key or in the value name never climbs out of the key: it is just a name that isn't
  // there.
  EXPECT_EQ(read("SOFTWARE\\..\\KivoUSB", "Path").error(), registry_error_file_not_found);
  EXPECT_EQ(read(attestation_key, "../usbipd/Path").error(), registry_error_file_not_found);
  EXPECT_EQ(read("SOFTWARE\\KivoUSB\\TrustedComponents", "usbipd").error(),
            registry_error_file_not_found);  // a key is not a value

  // 4096 characters make 8192 bytes of UTF-16 plus 2 for the NUL, 8194 in all; a limit of 8192 is
  // too small and 8194 fits exactly.
  windows_.set_registry_value(attestation_key, "Big", {std::string(4096, 'a')});
  EXPECT_EQ(read(attestation_key, "Big", RegistryValueType::string, 8192).error(),
            registry_error_more_data);
  EXPECT_EQ(read(attestation_key, "Big", RegistryValueType::string, 8194).value().size(), 8194U);

  // Bytes that are not valid UTF-8 cannot be turned into UTF-16 and are reported as invalid data.
  windows_.set_registry_value(attestation_key, "Bad", {"\xFF\xFE"});
  EXPECT_EQ(read(attestation_key, "Bad").error(), registry_error_invalid_data);
}

TEST_F(LinuxRegistryReads, ValueOthersCouldChangeIsDenied) {
  windows_.set_registry_value(attestation_key, "Path", {"x"});
  const fs::path file = value_file("Path");
  // A value file owned by someone other than root is denied, and so is one that others can write
  // (0646); root-owned 0644 passes.
  ASSERT_EQ(::chown(file.c_str(), 65534, 0), 0);
  EXPECT_EQ(read(attestation_key, "Path").error(), registry_error_access_denied);
  ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0646), 0);
  EXPECT_EQ(read(attestation_key, "Path").error(), registry_error_access_denied);
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  EXPECT_TRUE(read(attestation_key, "Path"));

  fs::remove(file);
  // A value file that is a link is denied even when the file it reaches is a valid value.
  fs::create_symlink(value_file("Other"), file);
  windows_.set_registry_value(attestation_key, "Other", {"x"});
  EXPECT_EQ(read(attestation_key, "Path").error(), registry_error_access_denied);
}

TEST_F(LinuxRegistryReads, MachineGuidIsTheMachineIdInGuidForm) {
  constexpr const char* key = "SOFTWARE\\Microsoft\\Cryptography";
  // 32 hex digits with mixed case and a line feed become a lower-case GUID grouped 8-4-4-4-12.
  windows_.set_machine_id("0123456789ABCDEF0123456789abcdef\n");
  EXPECT_EQ(read(key, "MachineGuid"), utf16(u"01234567-89ab-cdef-0123-456789abcdef\0"sv));
  EXPECT_EQ(read(key, "MachineGuid", RegistryValueType::multi_string).error(),
            registry_error_unsupported_type);
  // The GUID is 36 characters plus NUL, 37 units or 74 bytes, so 40 bytes is too small.
  EXPECT_EQ(read(key, "MachineGuid", RegistryValueType::string, 40).error(),
            registry_error_more_data);

  windows_.set_machine_id("0123456789abcdef0123456789abcde");
  // 31 hex digits are one short of a GUID, so the value is invalid data.
  EXPECT_EQ(read(key, "MachineGuid").error(), registry_error_invalid_data);
}

TEST_F(LinuxRegistryReads, MissingMachineIdIsNotFound) {
  EXPECT_EQ(read("SOFTWARE\\Microsoft\\Cryptography", "MachineGuid").error(),
            registry_error_file_not_found);
}

}  // namespace
}  // namespace kivo::platform
