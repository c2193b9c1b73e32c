// The protected account files: their exact shapes, their size limits, and files that must count
// as absent (damaged, foreign, sealed for another user or purpose).
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "account/account_files.h"
#include "account_platform.h"
#include "platform/linux/data_protection_linux.h"

namespace kivo::account {
namespace {

namespace fs = std::filesystem;

// A token of the exact length the session file requires: 42 or 44 characters are refused.
const std::string token43(43, 'T');
// The tests expect a sealed file to be exactly the plaintext plus these 29 bytes, which the size
// assertions confirm. The padding helpers subtract it to reach a chosen file size.
constexpr std::size_t sealing_overhead = 1 + 12 + 16;

// Views the text's bytes without copying, so the text must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class AccountFilesTest : public ::testing::Test {
 protected:
  // The paths the account code uses under the platform's local data folder.
  fs::path session_file() const { return platform_.local_app_data() / "KivoUSB/auth/session.bin"; }
  fs::path remembered_file() const {
    return platform_.local_app_data() / "KivoUSB/auth/remembered.bin";
  }

  // Writes plaintext sealed by `protection` with `entropy` as `path`; the file's size.
  std::size_t write_sealed(const fs::path& path, std::string_view plaintext,
                           const platform::DataProtection& protection,
                           std::string_view entropy = auth_file_entropy) {
    // The account's own entropy is the default. Passing another value seals the file for a
    // different purpose, which loading must refuse.
    auto sealed = protection.protect(bytes_of(plaintext), bytes_of(entropy));
    EXPECT_TRUE(sealed);
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(sealed->data()),
                                                static_cast<std::streamsize>(sealed->size()));
    return sealed->size();
  }
  std::size_t write_sealed(const fs::path& path, std::string_view plaintext) {
    return write_sealed(path, plaintext, platform_.data_protection());
  }

  test::AccountPlatform platform_;
};

// Only "v2:<time>:<43-character token>" is read. The time may carry one '+' and leading zeros,
// must be positive and must fit int64. No spaces, other versions, capital V, newline, extra or
// missing token characters, or invalid UTF-8 byte are accepted.
TEST(SessionFileText, ReadsOnlyTheExactShape) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> login_time;
  };
  const Case cases[] = {
      {"v2:1700000000:" + token43, 1700000000},
      {"v2:+1700000000:" + token43, 1700000000},
      {"v2:0001:" + token43, 1},
      {"v2:9223372036854775807:" + token43, std::numeric_limits<std::int64_t>::max()},
      {"v2:0:" + token43, std::nullopt},
      {"v2:-5:" + token43, std::nullopt},
      {"v2: 5:" + token43, std::nullopt},
      {"v2:5 :" + token43, std::nullopt},
      {"v2:++5:" + token43, std::nullopt},
      {"v2:+:" + token43, std::nullopt},
      {"v2::" + token43, std::nullopt},
      {"v2:9223372036854775808:" + token43, std::nullopt},
      {"v2:5:" + std::string(42, 'T'), std::nullopt},
      {"v2:5:" + std::string(44, 'T'), std::nullopt},
      {"v2:5:" + std::string(42, 'T') + ".", std::nullopt},
      {"v2:5:" + token43 + "\n", std::nullopt},
      {"v2:5" + token43, std::nullopt},
      {"v1:5:" + token43, std::nullopt},
      {"V2:5:" + token43, std::nullopt},
      {"v2:5:" + std::string(42, 'T') + "\xc3", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_session_file_text(c.text);
    ASSERT_EQ(parsed.has_value(), c.login_time.has_value()) << c.text;
    if (parsed) {
      EXPECT_EQ(parsed->login_time, *c.login_time) << c.text;
      EXPECT_EQ(parsed->token.view(), token43);
    }
  }
  // The writer emits the plain decimal time, without '+' or padding.
  EXPECT_EQ(session_file_text(token43, 42).view(), "v2:42:" + token43);
}

// The saved file is sealed, so the token's text does not appear in its raw bytes; loading unseals
// it. Removing twice is allowed.
TEST_F(AccountFilesTest, SessionFileRoundTripsSealedAndRemoves) {
  ASSERT_TRUE(save_session_file(token43, 1700000000));
  // The token is not readable in the file.
  std::ifstream in(session_file(), std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content.find(token43), std::string::npos);

  const auto loaded = load_session_file();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->token.view(), token43);
  EXPECT_EQ(loaded->login_time, 1700000000);

  remove_session_file();
  EXPECT_FALSE(fs::exists(session_file()));
  EXPECT_FALSE(load_session_file());
  remove_session_file();  // a missing file is no error
}

// A bad token or a zero login time is refused before anything is written, so no file appears.
TEST_F(AccountFilesTest, SessionFileRefusesABadTokenOrTimeWithoutWriting) {
  EXPECT_FALSE(save_session_file(std::string(42, 'T') + ".", 1700000000));
  EXPECT_FALSE(save_session_file(std::string(42, 'T'), 1700000000));
  EXPECT_FALSE(save_session_file(token43, 0));
  EXPECT_FALSE(fs::exists(session_file()));
}

// Plaintext is file size minus 29, made of "v2:" (3) + zeros + "7" (1) + ":" (1) + token (43). For
// a 4096-byte file: 4067 plaintext bytes and 4019 zeros. 4096 bytes loads; 4097 counts as absent.
TEST_F(AccountFilesTest, SessionFileOf4096BytesIsReadAndOf4097IsAbsent) {
  // Leading zeros of the time let a valid session fill any size.
  const auto padded = [](std::size_t file_size) {
    const std::size_t plain = file_size - sealing_overhead;
    return "v2:" + std::string(plain - 3 - 1 - 1 - 43, '0') + "7:" + token43;
  };
  ASSERT_EQ(write_sealed(session_file(), padded(4096)), 4096u);
  const auto loaded = load_session_file();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->login_time, 7);

  ASSERT_EQ(write_sealed(session_file(), padded(4097)), 4097u);
  EXPECT_FALSE(load_session_file());
}

// A file sealed with another user's keys, or with other entropy, counts as absent. The same
// plaintexts sealed the account's way load, so the failures come from the seal alone.
TEST_F(AccountFilesTest, FilesSealedForAnotherUserOrPurposeAreAbsent) {
  const std::string session = "v2:1700000000:" + token43;
  const std::string remembered = R"({"email":"ana@example.com","password":"segredo"})";
  // Another user has a secret of their own.
  const platform::LinuxDataProtection other_user(platform_.root() / "other-user-keys");
  write_sealed(session_file(), session, other_user);
  write_sealed(remembered_file(), remembered, other_user);
  EXPECT_FALSE(load_session_file());
  EXPECT_FALSE(load_remembered());

  write_sealed(session_file(), session, platform_.data_protection(), "another-purpose");
  write_sealed(remembered_file(), remembered, platform_.data_protection(), "another-purpose");
  EXPECT_FALSE(load_session_file());
  EXPECT_FALSE(load_remembered());

  // The same plaintexts sealed as the account seals them are read.
  write_sealed(session_file(), session);
  write_sealed(remembered_file(), remembered);
  EXPECT_TRUE(load_session_file());
  EXPECT_TRUE(load_remembered());
}

// Unsealed plaintext files are not read, even when their text is valid.
TEST_F(AccountFilesTest, DamagedOrPlainFilesAreAbsent) {
  fs::create_directories(session_file().parent_path());
  std::ofstream(session_file()) << "v2:1700000000:" << token43;
  EXPECT_FALSE(load_session_file());
  std::ofstream(remembered_file()) << R"({"email":"ana@example.com","password":"x"})";
  EXPECT_FALSE(load_remembered());
}

// A password with a quote, a backslash, a newline, non-ASCII characters and a control byte
// survives the round trip. The writer emits compact JSON, email first.
TEST_F(AccountFilesTest, RememberedLoginRoundTripsAnyPassword) {
  const std::string password = "a\"b\\c\nd é \u00e7\x01";
  ASSERT_TRUE(save_remembered("ana@example.com", password));
  const auto loaded = load_remembered();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->email, "ana@example.com");
  EXPECT_EQ(loaded->password.view(), password);
  EXPECT_EQ(remembered_file_text("a@b", "p").view(), R"({"email":"a@b","password":"p"})");

  remove_remembered();
  EXPECT_FALSE(load_remembered());
}

// Usable means a single JSON object, with whitespace and extra keys allowed. It needs a string
// email containing "@" and shorter than 255 bytes, and a string password of 1 to 256 bytes.
// Duplicate keys and trailing data are refused.
TEST(RememberedFileText, ReadsOnlyAUsableLogin) {
  struct Case {
    const char* what;
    std::string text;
    bool usable;
  };
  const Case cases[] = {
      {"plain", R"({"email":"a@b","password":"p"})", true},
      {"white space around, other keys", " \n{\"x\":1,\"password\":\"p\",\"email\":\"a@b\"}\t ", true},
      {"password of 256 bytes", R"({"email":"a@b","password":")" + std::string(256, 'p') + "\"}", true},
      {"no password", R"({"email":"a@b"})", false},
      {"empty password", R"({"email":"a@b","password":""})", false},
      {"password of 257 bytes", R"({"email":"a@b","password":")" + std::string(257, 'p') + "\"}", false},
      {"email without @", R"({"email":"ab","password":"p"})", false},
      {"empty email", R"({"email":"","password":"p"})", false},
      {"email of 255 bytes", R"({"email":")" + std::string(253, 'e') + R"(@x","password":"p"})", false},
      {"email not a string", R"({"email":1,"password":"p"})", false},
      {"password not a string", R"({"email":"a@b","password":null})", false},
      {"key given twice", R"({"email":"a@b","password":"p","password":"q"})", false},
      {"not an object", R"(["a@b","p"])", false},
      {"trailing data", R"({"email":"a@b","password":"p"}x)", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_remembered_file_text(c.text).has_value(), c.usable) << c.what;
  }
}

// The 30-byte JSON is padded with trailing spaces. For 8192 bytes: 8192 − 29 − 30 = 8133 spaces.
// 8192 bytes loads; 8193 counts as absent.
TEST_F(AccountFilesTest, RememberedFileOf8192BytesIsReadAndOf8193IsAbsent) {
  const auto padded = [](std::size_t file_size) {
    const std::string json = R"({"email":"a@b","password":"p"})";
    return json + std::string(file_size - sealing_overhead - json.size(), ' ');
  };
  ASSERT_EQ(write_sealed(remembered_file(), padded(8192)), 8192u);
  EXPECT_TRUE(load_remembered());
  ASSERT_EQ(write_sealed(remembered_file(), padded(8193)), 8193u);
  EXPECT_FALSE(load_remembered());
}

// Without a local data folder there is no file path: saves fail, loads find nothing, and removes
// do nothing.
TEST_F(AccountFilesTest, WithoutALocalDataFolderNothingIsReadOrWritten) {
  platform_.folders().local_app_data_path.reset();
  EXPECT_FALSE(auth_file_path());
  EXPECT_FALSE(save_session_file(token43, 1700000000));
  EXPECT_FALSE(save_remembered("a@b", "p"));
  EXPECT_FALSE(load_session_file());
  EXPECT_FALSE(load_remembered());
  remove_session_file();
  remove_remembered();
}

}  // namespace
}  // namespace kivo::account
