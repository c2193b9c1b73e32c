/*
 * Tests the file layer of the saved-machines store: per-edition paths under the local application
 * data folder, loading and saving through data protection, and the refusals the layer makes. The
 * fixture's SavedPlatform supplies the folders, the user account and the protection, and its
 * product, folder and file helpers rebuild by hand the paths the layer is expected to use. Every
 * refusal is checked by expect_failure against one user-facing sentence, so a failing load, save
 * or path lookup is told apart only by the state left on disk. The StoreFileSizes tests install a
 * fake protection and build its sealed form themselves to reach exact byte limits.
 */
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/platform.h"
#include "saved/store_file.h"
#include "saved/store_json.h"
#include "support/fake_data_protection.h"
#include "saved_platform.h"
#include "test_records.h"

namespace kivo::saved {
namespace {

namespace fs = std::filesystem;

// The single sentence every refusal in this file is expected to carry, whatever its cause.
constexpr std::string_view sentence = "Não foi possível proteger as autorizações neste Windows.";

// Creates missing parent folders first, so tests can plant files where the store has not yet made
// its folder; truncation replaces any earlier content.
void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// Reads the whole file as raw bytes; a missing file yields an empty string because the stream
// fails and both iterators compare equal at once.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Only file names are kept and directory order is unspecified, so callers compare against
// one-element lists or just the count.
std::vector<fs::path> folder_items(const fs::path& folder) {
  std::vector<fs::path> items;
  for (const auto& item : fs::directory_iterator(folder)) items.push_back(item.path().filename());
  return items;
}

// Builds the entropy the store is expected to use for an edition, so FakeDataProtection::seal can
// produce files that load as that edition.
std::string entropy_of(std::string_view edition) {
  return std::string(store_entropy_prefix) + std::string(edition);
}

class StoreFile : public ::testing::Test {
 protected:
  fs::path product() const { return platform_.local_app_data() / "KivoUSB"; }
  fs::path folder() const { return product() / "saved-machines"; }
  fs::path file(std::string_view edition) const {
    return folder() / (std::string(edition) + ".bin");
  }

  // ASSERT_FALSE returns only from this helper on failure, so the calling test goes on; the
  // sentence is read only when there is an error to read.
  void expect_failure(const auto& result) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().sentence(), sentence);
  }

  test::SavedPlatform platform_;
};

// Edition names are case sensitive: "Client" and the empty name are refused rather than mapped to
// a file.
TEST_F(StoreFile, PathIsPerEdition) {
  auto client = saved_store_path("client");
  ASSERT_TRUE(client);
  EXPECT_EQ(*client, file("client"));
  EXPECT_EQ(*saved_store_path("technician"), file("technician"));
  expect_failure(saved_store_path("Client"));
  expect_failure(saved_store_path(""));
}

TEST_F(StoreFile, NoLocalAppDataGivesTheSentence) {
  // Without a local application data folder neither a path nor a load can be formed.
  platform_.folders().local_app_data_path.reset();
  expect_failure(saved_store_path("client"));
  expect_failure(load_saved_store("client"));
}

TEST_F(StoreFile, MissingFileLoadsAsEmptyStore) {
  auto store = load_saved_store("client");
  ASSERT_TRUE(store) << store.error().sentence();
  EXPECT_EQ(store->schema, 1u);
  EXPECT_TRUE(store->entries.empty());
  // Loading a missing file creates nothing, not even the product folder.
  EXPECT_FALSE(fs::exists(product()));
}

TEST_F(StoreFile, SaveThenLoadGivesTheSameStore) {
  // Pending and last_seen are changed so the round trip covers fields the default records leave
  // unset.
  Store store = test::store_of(3);
  store.entries[1].revocation_pending = true;
  store.entries[2].last_seen = 123;
  ASSERT_TRUE(save_saved_store("technician", store));

  // owner_all is 0700: the save leaves the folder closed to group and others.
  EXPECT_EQ(fs::status(folder()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(folder_items(folder()), std::vector<fs::path>{"technician.bin"});
  // The file holds no readable token.
  EXPECT_EQ(read_file(file("technician")).find(test::saved_token(1)), std::string::npos);

  auto loaded = load_saved_store("technician");
  ASSERT_TRUE(loaded) << loaded.error().sentence();
  // The two stores are compared through their JSON form.
  EXPECT_EQ(saved_store_json(*loaded), saved_store_json(store));
  // The technician file does not serve the client edition.
  EXPECT_TRUE(load_saved_store("client")->entries.empty());
}

TEST_F(StoreFile, SaveReplacesTheStoreAndClosesTheFolderToOthers) {
  fs::create_directories(folder());
  // The folder starts open to others (0755), so the later check shows the save narrows it again.
  fs::permissions(folder(), fs::perms(0755));
  // The name has the shape of a save's temporary file; after two saves the folder is expected to
  // hold only this and client.bin.
  const fs::path leftover = folder() / "0123456789abcdef0123456789abcdef.tmp";
  write_file(leftover, "left by an interrupted save");

  ASSERT_TRUE(save_saved_store("client", test::store_of(2)));
  ASSERT_TRUE(save_saved_store("client", test::store_of(1)));
  EXPECT_EQ(fs::status(folder()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(load_saved_store("client")->entries.size(), 1u);
  // Temporary files of other saves are neither read nor removed.
  EXPECT_EQ(read_file(leftover), "left by an interrupted save");
  EXPECT_EQ(folder_items(folder()).size(), 2u);
}

TEST_F(StoreFile, StoreOfOneEditionDoesNotOpenAsTheOther) {
  ASSERT_TRUE(save_saved_store("client", test::store_of(1)));
  fs::create_directories(folder());
  // Copied byte for byte, the client file still fails to open as technician, since the edition is
  // part of the entropy a file is sealed with (see entropy_of).
  fs::copy_file(file("client"), file("technician"));
  expect_failure(load_saved_store("technician"));
  EXPECT_TRUE(load_saved_store("client"));
}

TEST_F(StoreFile, StoreOfAnotherUserDoesNotOpen) {
  ASSERT_TRUE(save_saved_store("client", test::store_of(1)));
  // Removing the Linux protection secret under KivoUSB/keys leaves a file the current protection
  // cannot open, as a file sealed for another user would be.
  fs::remove(platform_.local_app_data() / "KivoUSB" / "keys" /
             platform::LinuxDataProtection::secret_file_name);
  expect_failure(load_saved_store("client"));
}

TEST_F(StoreFile, DamagedFileGivesTheSentence) {
  ASSERT_TRUE(save_saved_store("client", test::store_of(1)));
  std::string content = read_file(file("client"));
  // Flipping one bit (0x20) of the middle byte damages the sealed content; the empty file written
  // after it covers the shortest case.
  content[content.size() / 2] ^= 0x20;
  write_file(file("client"), content);
  expect_failure(load_saved_store("client"));

  write_file(file("client"), "");
  expect_failure(load_saved_store("client"));
}

// A link anywhere on the way to the store file is refused at load and at save, before anything is
// written through it.
class StoreFileLinks : public StoreFile, public ::testing::WithParamInterface<const char*> {};

TEST_P(StoreFileLinks, LinkOnThePathIsRefused) {
  ASSERT_TRUE(save_saved_store("client", test::store_of(1)));
  const std::string where = GetParam();
  // Each parameter names one folder level or the file itself; that entry is moved aside and
  // replaced by a link to its new place, so the path still resolves to the same bytes.
  const fs::path elsewhere = platform_.root() / "elsewhere";
  fs::path link;
  if (where == "file") {
    link = file("client");
  } else if (where == "saved-machines") {
    link = folder();
  } else if (where == "KivoUSB") {
    link = product();
  } else {
    link = platform_.local_app_data();
  }
  fs::rename(link, elsewhere);
  fs::create_symlink(elsewhere, link);
  // Read through the link, so the final check shows the refused save wrote nothing into the real
  // file.
  const std::string before = read_file(file("client"));

  expect_failure(saved_store_path("client"));
  expect_failure(load_saved_store("client"));
  expect_failure(save_saved_store("client", test::store_of(2)));
  EXPECT_EQ(read_file(file("client")), before);
}

INSTANTIATE_TEST_SUITE_P(Places, StoreFileLinks,
                         ::testing::Values("file", "saved-machines", "KivoUSB", "LocalAppData"));

TEST_F(StoreFile, LinkToAMissingFolderIsRefusedBeforeCreatingIt) {
  const fs::path target = platform_.root() / "not-yet";
  // A dangling link: the save must refuse it without following it, which would create the target
  // folder.
  fs::create_directory_symlink(target, product());
  expect_failure(save_saved_store("client", test::store_of(1)));
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(StoreFile, FailedRenameKeepsTheOldFileAndLeavesNoTemporaryFile) {
  // A folder with content in the store file's place: the rename over it fails.
  fs::create_directories(file("client") / "inside");
  // The failed save must also remove its own temporary file, leaving client.bin as the only item,
  // and the folder in its place still fails to load.
  expect_failure(save_saved_store("client", test::store_of(1)));
  EXPECT_TRUE(fs::is_directory(file("client") / "inside"));
  EXPECT_EQ(folder_items(folder()), std::vector<fs::path>{"client.bin"});
  expect_failure(load_saved_store("client"));
}

TEST_F(StoreFile, UserIdentityIsCheckedBeforeAnythingIsWritten) {
  EXPECT_EQ(*saved_store_user_sid(), "S-1-5-21-0-0-0-1000");
  // Each entry either sets an identity string the store must reject as unreadable or, with
  // nullptr, makes the account lookup itself fail; in every case no store file may appear.
  const std::pair<platform::UserSidFault, const char*> refused[] = {
      {platform::UserSidFault::unreadable, ""},
      {platform::UserSidFault::unreadable, "S-1-5-21-x-1000"},
      {platform::UserSidFault::unreadable, "S-1-5-21 1000"},
      {platform::UserSidFault::unreadable, "X-1-5-21-1000"},
      {platform::UserSidFault::not_writable, nullptr},
  };
  for (const auto& [fault, text] : refused) {
    if (text == nullptr) {
      platform_.account.sid = std::unexpected(fault);
    } else {
      platform_.account.sid = text;
    }
    expect_failure(saved_store_user_sid());
    expect_failure(save_saved_store("client", test::store_of(1)));
    EXPECT_FALSE(fs::exists(file("client")));
  }
  // A well-formed identity longer than 256 characters is not refused; the test expects it back 256
  // characters long.
  platform_.account.sid = "S-1-5-21-0-0-0-1000" + std::string(300, '7');
  EXPECT_EQ(saved_store_user_sid()->size(), 256u);
}

TEST_F(StoreFile, FolderOfAnotherOwnerIsRefused) {
  // Changing the owner to another user needs root, so the test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "needs to create a folder owned by someone else";
  fs::create_directories(folder());
  ASSERT_EQ(::chown(folder().c_str(), 12345, 12345), 0);
  expect_failure(save_saved_store("client", test::store_of(1)));
  EXPECT_FALSE(fs::exists(file("client")));
}

class StoreFileSizes : public StoreFile {
 protected:
  // Installs the fake protection in the current platform, so tests can write files with its static
  // seal and read the size it was last asked to open.
  StoreFileSizes() { platform::current().data_protection = &protection_; }

  // A sealed file holding plain JSON of exactly plain_size bytes: a valid store padded with
  // spaces (JSON white space).
  static std::string padded_store(std::size_t plain_size) {
    // Inserting right after the opening brace keeps the JSON valid; plain_size must be at least
    // the unpadded length, or the unsigned subtraction wraps.
    std::string text(saved_store_json(test::store_of(1)).view());
    text.insert(1, plain_size - text.size(), ' ');
    return text;
  }

  test_support::FakeDataProtection protection_;
};

TEST_F(StoreFileSizes, FileOf131072BytesIsReadAnd131073Refused) {
  // Sealing an empty payload gives the header length, so header plus spaces makes a file of
  // exactly the chosen size; 131,072 reaches unprotect and is refused after it, 131,073 is refused
  // by size before unprotect is called.
  const std::string header = test_support::FakeDataProtection::seal("", entropy_of("client"));
  write_file(file("client"), header + std::string(131'072 - header.size(), ' '));
  expect_failure(load_saved_store("client"));  // passes the size rule; too long once opened
  EXPECT_EQ(protection_.last_unprotect_size(), 131'072u);

  write_file(file("client"), header + std::string(131'073 - header.size(), ' '));
  expect_failure(load_saved_store("client"));
  EXPECT_EQ(protection_.last_unprotect_size(), 131'072u);  // not asked again
}

TEST_F(StoreFileSizes, MoreThan65536PlainBytesAreRefused) {
  // 65,536 plain bytes seal and load with their one entry; one more space puts the plain text over
  // the limit.
  write_file(file("client"),
             test_support::FakeDataProtection::seal(padded_store(65'536), entropy_of("client")));
  auto store = load_saved_store("client");
  ASSERT_TRUE(store) << store.error().sentence();
  EXPECT_EQ(store->entries.size(), 1u);

  write_file(file("client"),
             test_support::FakeDataProtection::seal(padded_store(65'537), entropy_of("client")));
  expect_failure(load_saved_store("client"));
}

TEST_F(StoreFileSizes, JsonOf65536BytesIsSavedAnd65537Refused) {
  Store store = test::store_of(1);
  const std::size_t base_size = saved_store_json(store).size();
  // The save writes what it is given; the caller validates.
  store.entries[0].technician_name.assign(65'536 - base_size + store.entries[0].technician_name.size(), 'x');
  ASSERT_EQ(saved_store_json(store).size(), 65'536u);
  EXPECT_TRUE(save_saved_store("client", store));

  store.entries[0].technician_name += 'x';
  // The refused save must leave the earlier 65,536-byte store untouched.
  const std::string before = read_file(file("client"));
  expect_failure(save_saved_store("client", store));
  EXPECT_EQ(read_file(file("client")), before);
}

TEST_F(StoreFileSizes, ProtectionRefusesMoreThan131072Bytes) {
  const std::string big(131'073, 'x');
  // The string's bytes are viewed as unsigned bytes without copying.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(big.data()),
                                            big.size());
  expect_failure(protect_saved_data(bytes, "client", ProtectDirection::protect));
  // The sealed form of 131,072 bytes would be longer than the limit.
  expect_failure(protect_saved_data(bytes.first(131'072), "client", ProtectDirection::protect));
  EXPECT_TRUE(protect_saved_data(bytes.first(1000), "client", ProtectDirection::protect));
}

TEST_F(StoreFileSizes, InvalidStoreInTheFileIsRefused) {
  Store store = test::store_of(2);
  // Two entries sharing one id make a store that seals fine but must be refused on load.
  store.entries[1].id = store.entries[0].id;
  write_file(file("client"), test_support::FakeDataProtection::seal(
                                 saved_store_json(store).view(), entropy_of("client")));
  expect_failure(load_saved_store("client"));

  // One valid object followed by more JSON text is refused as a whole.
  write_file(file("client"), test_support::FakeDataProtection::seal(R"({"schema":1,"entries":[]} [])",
                                                                   entropy_of("client")));
  expect_failure(load_saved_store("client"));
}

}  // namespace
}  // namespace kivo::saved
