/*
 * Tests for the Linux data protection, which seals bytes with a per-user secret file kept in a key
 * folder and opens them again only with the same entropy. Each test gets a fresh temporary root
 * and a LinuxDataProtection over its keys folder. The tests check the layout of the sealed output
 * and how altered bytes are sorted into malformed or rejected faults. They also check that the
 * secret file and its folder must be the user's alone, must not be links and must have the right
 * size, or protection refuses with key_unavailable instead of repairing them.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/linux/data_protection_linux.h"
#include "temp_folder.h"

namespace kivo::platform {
namespace {

namespace fs = std::filesystem;

// Views the characters of text as bytes without copying, so the span is valid only while text is.
std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Uses lstat so that a link reports its own mode, not its target's, and masks to the permission,
// setuid, setgid and sticky bits. On a failed lstat the expectation fails and the zeroed mode is
// returned.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class LinuxDataProtectionTest : public ::testing::Test {
 protected:
  fs::path keys() const { return root_.path() / "KivoUSB" / "keys"; }
  fs::path secret_file() const { return keys() / LinuxDataProtection::secret_file_name; }

  saved::test::TempFolder root_;
  // Declared after root_, so root_ is already constructed when keys() reads its path here.
  LinuxDataProtection protection_{keys()};
};

TEST_F(LinuxDataProtectionTest, SealsAndOpensWithTheSameEntropy) {
  auto sealed = protection_.protect(bytes("segredo"), bytes("entropy:client"));
  ASSERT_TRUE(sealed);
  // One leading byte, twelve bytes, the seven plaintext bytes and sixteen more: 36 bytes in all.
  EXPECT_EQ(sealed->size(), 1 + 12 + 7 + 16u);
  EXPECT_EQ(sealed->view().find("segredo"), std::string_view::npos);
  auto plain = protection_.unprotect(sealed->span(), bytes("entropy:client"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->view(), "segredo");

  // Empty plaintext with empty entropy still seals and opens back to an empty result.
  auto empty = protection_.protect({}, {});
  ASSERT_TRUE(empty);
  auto opened = protection_.unprotect(empty->span(), {});
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());
}

TEST_F(LinuxDataProtectionTest, CreatesTheSecretPrivateToTheUser) {
  ASSERT_TRUE(protection_.protect(bytes("x"), bytes("e")));
  EXPECT_EQ(mode_of(keys()), 0700u);
  EXPECT_EQ(mode_of(secret_file()), 0600u);
  // The key folder holds only the secret, which is 32 bytes.
  EXPECT_EQ(fs::file_size(secret_file()), 32u);
  // Only the secret itself stays in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(keys()), fs::directory_iterator()), 1);
}

TEST_F(LinuxDataProtectionTest, SealingTwiceGivesDifferentBytes) {
  auto a = protection_.protect(bytes("same"), bytes("e"));
  auto b = protection_.protect(bytes("same"), bytes("e"));
  ASSERT_TRUE(a && b);
  // Two seals of the same input must differ, so equal sealed bytes never show equal plaintexts.
  EXPECT_FALSE(*a == *b);
}

TEST_F(LinuxDataProtectionTest, WrongEntropyFails) {
  auto sealed = protection_.protect(bytes("segredo"), bytes("GRAVELO-tidy-carousels-q3:client"));
  ASSERT_TRUE(sealed);
  auto opened = protection_.unprotect(sealed->span(), bytes("GRAVELO-tidy-carousels-q3:technician"));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), ProtectionFault::rejected);
  // The entropy is bound into the seal: a different suffix, or no entropy at all, fails to open.
  EXPECT_FALSE(protection_.unprotect(sealed->span(), {}));
}

TEST_F(LinuxDataProtectionTest, EveryAlteredByteFails) {
  auto sealed = protection_.protect(bytes("segredo"), bytes("e"));
  ASSERT_TRUE(sealed);
  // Flips the low bit of each byte in turn. Only byte 0 counts as malformed, since it is checked
  // before opening; any other change is rejected.
  for (std::size_t i = 0; i < sealed->size(); ++i) {
    base::Secret altered = sealed->clone();
    altered.data()[i] ^= 0x01;
    auto opened = protection_.unprotect(altered.span(), bytes("e"));
    ASSERT_FALSE(opened) << "byte " << i;
    EXPECT_EQ(opened.error(), i == 0 ? ProtectionFault::malformed : ProtectionFault::rejected);
  }
  base::Secret truncated = sealed->clone();
  // By the size rule above, empty plaintext seals to 1 + 12 + 16 = 29 bytes, so 28 is shorter than
  // any sealed output.
  truncated.resize(28);
  EXPECT_EQ(protection_.unprotect(truncated.span(), bytes("e")).error(), ProtectionFault::malformed);
}

TEST_F(LinuxDataProtectionTest, AnotherUsersSecretCannotOpen) {
  saved::test::TempFolder other_root;
  // A different key folder makes a different secret, so its output does not open here.
  LinuxDataProtection other(other_root.path() / "keys");
  auto sealed = other.protect(bytes("segredo"), bytes("e"));
  ASSERT_TRUE(sealed);
  EXPECT_EQ(protection_.unprotect(sealed->span(), bytes("e")).error(), ProtectionFault::rejected);
}

TEST_F(LinuxDataProtectionTest, KeepsUsingTheSecretOnDisk) {
  auto sealed = protection_.protect(bytes("segredo"), bytes("e"));
  ASSERT_TRUE(sealed);
  // A second instance over the same folder reads the stored secret instead of making a new one.
  LinuxDataProtection again(keys());
  EXPECT_TRUE(again.unprotect(sealed->span(), bytes("e")));
}

// A secret that others could read or replace is refused, not repaired: it may already be known.
TEST_F(LinuxDataProtectionTest, RefusesASecretOpenToOthers) {
  auto sealed = protection_.protect(bytes("segredo"), bytes("e"));
  ASSERT_TRUE(sealed);
  fs::permissions(secret_file(), fs::perms(0644));
  EXPECT_EQ(protection_.unprotect(sealed->span(), bytes("e")).error(),
            ProtectionFault::key_unavailable);
  EXPECT_EQ(protection_.protect(bytes("x"), bytes("e")).error(), ProtectionFault::key_unavailable);
  // The loosened mode is left as found, not reset to 0600.
  EXPECT_EQ(mode_of(secret_file()), 0644u);

  fs::permissions(secret_file(), fs::perms(0600));
  // A file restored to 0600 is still refused when its folder grants access to the group.
  fs::permissions(keys(), fs::perms(0750));
  EXPECT_EQ(protection_.unprotect(sealed->span(), bytes("e")).error(),
            ProtectionFault::key_unavailable);
}

TEST_F(LinuxDataProtectionTest, RefusesLinksAndMalformedSecrets) {
  ASSERT_TRUE(protection_.protect(bytes("x"), bytes("e")));
  const fs::path real = root_.path() / "real.key";
  fs::rename(secret_file(), real);
  // A link to a valid private secret is refused all the same.
  fs::create_symlink(real, secret_file());
  EXPECT_EQ(protection_.protect(bytes("x"), bytes("e")).error(), ProtectionFault::key_unavailable);
  fs::remove(secret_file());

  {
    std::ofstream shorter(secret_file(), std::ios::binary);
    shorter << "too short";
  }
  // The mode is right but the file is only nine bytes, not 32.
  fs::permissions(secret_file(), fs::perms(0600));
  EXPECT_EQ(protection_.protect(bytes("x"), bytes("e")).error(), ProtectionFault::key_unavailable);
  fs::remove(secret_file());

  // The key folder itself as a link to a private folder elsewhere.
  const fs::path elsewhere = root_.path() / "elsewhere";
  fs::create_directory(elsewhere);
  fs::permissions(elsewhere, fs::perms(0700));
  fs::remove_all(keys());
  fs::create_directory_symlink(elsewhere, keys());
  EXPECT_EQ(protection_.protect(bytes("x"), bytes("e")).error(), ProtectionFault::key_unavailable);
  // Nothing was written through the linked folder.
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(LinuxDataProtectionTest, AnOwnerOtherThanTheUserIsRefused) {
  // The second argument names the owner the secret must have; geteuid() + 1 is never the owner of
  // the files these tests make.
  LinuxDataProtection foreign(keys(), ::geteuid() + 1);
  EXPECT_EQ(foreign.protect(bytes("x"), bytes("e")).error(), ProtectionFault::key_unavailable);
}

}  // namespace
}  // namespace kivo::platform
