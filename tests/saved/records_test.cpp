/*
 * Tests the saved-machines records: which stores `validate_store` accepts, how machine names are
 * normalized, and how `computer_display_name` reads COMPUTERNAME. It also covers how the store is
 * written to and read back from JSON, how a service reply becomes a `Credential`, the grant
 * message, the key order of the view JSON, and random ids. Most store cases start from the valid
 * store built by `test::store_of` and break one rule at a time. The JSON tests check that writing,
 * parsing and writing again gives the same text.
 */
#include <cctype>
#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "saved/machine_name.h"
#include "saved/records.h"
#include "saved/store_json.h"
#include "saved/validation.h"
#include "test_records.h"

namespace kivo::saved {
namespace {

// These are the user-facing sentences the tests compare against: one for any store refusal, one
// for a malformed service reply, and one for a name outside 1 to 80 characters.
constexpr std::string_view store_sentence = "Não foi possível proteger as autorizações neste Windows.";
constexpr std::string_view reply_sentence =
    "Não foi possível consultar as máquinas autorizadas. Verifique a internet e tente novamente.";
constexpr std::string_view range_sentence = "Use um nome entre 1 e 80 caracteres.";

// Appends `piece` `times` times, so zero times gives an empty string. `repeat("€", 80)` is 80
// characters but 240 UTF-8 bytes, so accepting it shows the 80 limit counts characters, not bytes.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// One table row. `what` labels failures and becomes the generated test name, `change` edits a
// valid two-entry store, and `valid` says whether `validate_store` must accept the result.
struct StoreCase {
  const char* what;
  std::function<void(Store&)> change;
  bool valid;
};

class ValidateStore : public ::testing::TestWithParam<StoreCase> {};

// Each case starts from the same valid two-entry store, so a refusal can only come from that
// case's change. Every refusal must carry the same store sentence, whichever rule failed.
TEST_P(ValidateStore, FollowsTheRules) {
  Store store = test::store_of(2);
  GetParam().change(store);
  auto result = validate_store(store);
  EXPECT_EQ(result.has_value(), GetParam().valid) << GetParam().what;
  if (!result) {
    EXPECT_EQ(result.error().sentence(), store_sentence);
  }
}

// Replaces only the first entry's token, wrapped as a `base::Secret`, so token cases differ from
// the valid store in nothing else.
void set_token(Store& s, std::string token) { s.entries[0].token = base::Secret::from(token); }

// The cases mark the boundaries. 16 entries pass and 17 fail. Ids must be 32 lowercase hex digits
// and unique. Tokens must be exactly 43 characters from the alphabet without '+', with no '='
// padding and not all 'A'. Names must be non-empty, with no edge spaces, doubled spaces or tabs.
// The technician name is only limited to 512 bytes. The pending flag and the timestamps are not
// checked.
INSTANTIATE_TEST_SUITE_P(
    Rules, ValidateStore,
    ::testing::Values(
        StoreCase{"two valid entries", [](Store&) {}, true},
        StoreCase{"no entries", [](Store& s) { s.entries.clear(); }, true},
        StoreCase{"schema 2", [](Store& s) { s.schema = 2; }, false},
        StoreCase{"schema 0", [](Store& s) { s.schema = 0; }, false},
        StoreCase{"16 entries", [](Store& s) { s = test::store_of(16); }, true},
        StoreCase{"17 entries", [](Store& s) { s = test::store_of(17); }, false},
        StoreCase{"upper-case id",
                  [](Store& s) { s.entries[0].id = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA00"; }, false},
        StoreCase{"id of 31", [](Store& s) { s.entries[0].id.pop_back(); }, false},
        StoreCase{"id of 33", [](Store& s) { s.entries[0].id += "0"; }, false},
        StoreCase{"id with g", [](Store& s) { s.entries[0].id[0] = 'g'; }, false},
        StoreCase{"token of 44 ending in =",
                  [](Store& s) { set_token(s, test::saved_token() + "="); }, false},
        StoreCase{"token of 42", [](Store& s) { set_token(s, test::saved_token().substr(1)); },
                  false},
        StoreCase{"token with unused bits set",
                  [](Store& s) {
                    std::string token = test::saved_token();
                    // The swap keeps the length and the alphabet, so only the unused-bit rule can
                    // refuse the token. 43 characters carry 258 bits; 256 of them fill 32 bytes
                    // and the last 2 are left over.
                    token.back() = token.back() == 'B' ? 'C' : 'B';  // both set unused bits
                    set_token(s, token);
                  },
                  false},
        StoreCase{"token of zero bytes", [](Store& s) { set_token(s, std::string(43, 'A')); },
                  false},
        StoreCase{"token with standard alphabet",
                  [](Store& s) { set_token(s, "+" + test::saved_token().substr(1)); }, false},
        StoreCase{"same id twice",
                  [](Store& s) { s.entries[1].id = s.entries[0].id; }, false},
        StoreCase{"name with two spaces", [](Store& s) { s.entries[0].name = "Sala  1"; }, false},
        StoreCase{"name with leading space", [](Store& s) { s.entries[0].name = " Sala"; }, false},
        StoreCase{"name with a tab", [](Store& s) { s.entries[0].name = "Sala\t1"; }, false},
        StoreCase{"empty name", [](Store& s) { s.entries[0].name.clear(); }, false},
        StoreCase{"technician name of 512 bytes",
                  [](Store& s) { s.entries[0].technician_name = std::string(512, 'x'); }, true},
        StoreCase{"technician name of 513 bytes",
                  [](Store& s) { s.entries[0].technician_name = std::string(513, 'x'); }, false},
        StoreCase{"technician name not examined",
                  [](Store& s) { s.entries[0].technician_name = "  two  spaces\t"; }, true},
        StoreCase{"pending and seen not examined",
                  [](Store& s) {
                    // Extreme values here (pending, a `last_seen` of zero, the largest
                    // `created_at`) must still pass, showing `validate_store` ignores these
                    // fields.
                    s.entries[0].revocation_pending = true;
                    s.entries[0].last_seen = 0;
                    s.entries[0].created_at = UINT64_MAX;
                  },
                  true}),
    [](const auto& test_case) {
      // Test names may only hold letters, digits and underscores. Every other character becomes
      // '_', so "id of 31" becomes "id_of_31".
      std::string name;
      for (char c : std::string(test_case.param.what)) {
        // The cast to unsigned char keeps `std::isalnum` defined for bytes above 127, such as
        // those in UTF-8 text.
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      }
      return name;
    });

struct NameCase {
  std::string input;
  // When `ok` is true this is the normalized name; when it is false, it is the failure sentence.
  std::string expected;  // the name, or the sentence when failing
  bool ok;
};

class NormalizeMachineName : public ::testing::TestWithParam<NameCase> {};

TEST_P(NormalizeMachineName, GivesNameOrSentence) {
  auto result = normalize_machine_name(GetParam().input);
  // Asserting the outcome first stops the test before it compares a name with a sentence.
  ASSERT_EQ(result.has_value(), GetParam().ok);
  EXPECT_EQ(result ? *result : result.error().sentence(), GetParam().expected);
}

// Whitespace at the edges is trimmed. Inner runs of whitespace (tab, newline, U+0085, U+00A0,
// U+3000, U+2028) and control bytes become one space. U+202E at the front is dropped, while U+200B
// is kept. The raw input is measured before trimming: 2049 spaces give the too-long sentence,
// while 2048 spaces pass that check and then fail the range check once trimmed to nothing.
INSTANTIATE_TEST_SUITE_P(
    Rule, NormalizeMachineName,
    ::testing::Values(
        NameCase{"  word\tsecond\n", "word second", true},
        NameCase{"\u202Eword", "word", true},
        NameCase{"a\u0085b\u00A0c\u3000d\u2028e", "a b c d e", true},
        NameCase{"Sala\u200Bvazia", "Sala\u200Bvazia", true},  // zero-width space is no space
        NameCase{"x\x01y\x7F", "x y", true},
        NameCase{"     ", std::string(range_sentence), false},
        NameCase{"", std::string(range_sentence), false},
        NameCase{repeat("€", 80), repeat("€", 80), true},
        NameCase{repeat("€", 81), std::string(range_sentence), false},
        NameCase{std::string(2049, ' '), "Nome muito longo.", false},
        NameCase{std::string(2048, ' '), std::string(range_sentence), false}));

// COMPUTERNAME is normalized like a machine name. A value of control bytes only, invalid UTF-8
// bytes, or an unset variable all give the fallback name. The variable is left unset at the end.
TEST(ComputerDisplayName, UsesComputerNameOrTheFallback) {
  ::setenv("COMPUTERNAME", "  PC-01\tLoja ", 1);
  EXPECT_EQ(computer_display_name(), "PC-01 Loja");
  ::setenv("COMPUTERNAME", "\x01\x02", 1);
  EXPECT_EQ(computer_display_name(), "Computador Windows");
  ::setenv("COMPUTERNAME", "\xff\xfe", 1);
  EXPECT_EQ(computer_display_name(), "Computador Windows");
  ::unsetenv("COMPUTERNAME");
  EXPECT_EQ(computer_display_name(), "Computador Windows");
}

// Builds a one-entry store with id 1, the test token and the name "PC". `entry_members` is
// inserted raw after the name, so it must start with a comma, or be empty to leave out createdAt.
std::string one_entry_store_text(std::string_view entry_members) {
  return R"({"schema":1,"entries":[{"id":")" + test::saved_id(1) + R"(","token":")" +
         test::saved_token() + R"(","name":"PC")" + std::string(entry_members) + "}]}";
}

// The store covers a pending entry, the largest `last_seen`, and a technician name with a quote, a
// backslash and a newline that need escaping. Writing the parsed store again must give exactly the
// same text.
TEST(ParseSavedStore, ReadsTheWrittenFormBack) {
  Store store = test::store_of(3);
  store.entries[1].revocation_pending = true;
  store.entries[2].last_seen = UINT64_MAX;
  store.entries[2].technician_name = "Quote \" backslash \\ line\n";
  base::Secret text = saved_store_json(store);
  auto read = parse_saved_store(text.view());
  ASSERT_TRUE(read);
  EXPECT_EQ(saved_store_json(*read), text);
}

// The expected text has no whitespace and a fixed member order. It writes an empty technician name
// as "" and a missing `last_seen` as null.
TEST(ParseSavedStore, WritesCompactJsonInTheFixedKeyOrder) {
  Store store = test::store_of(1);
  store.entries[0].technician_name.clear();
  const std::string expected = R"({"schema":1,"entries":[{"id":")" + test::saved_id(0) +
                               R"(","token":")" + test::saved_token(1) +
                               R"(","name":"Computador 0","technicianName":"","createdAt":1700000000,)"
                               R"("revocationPending":false,"lastSeen":null}]})";
  EXPECT_EQ(saved_store_json(store).view(), expected);
}

// Only createdAt is added to the required id, token and name. The other members get their
// defaults: an empty technician name, not pending, and no `last_seen`.
TEST(ParseSavedStore, AppliesDefaultsForOptionalMembers) {
  auto store = parse_saved_store(one_entry_store_text(R"(,"createdAt":5)"));
  ASSERT_TRUE(store);
  ASSERT_EQ(store->entries.size(), 1u);
  const Credential& c = store->entries[0];
  EXPECT_EQ(c.technician_name, "");
  EXPECT_FALSE(c.revocation_pending);
  EXPECT_FALSE(c.last_seen);
  EXPECT_EQ(c.created_at, 5u);
  EXPECT_EQ(c.token.view(), test::saved_token());
}

TEST(ParseSavedStore, RefusesWhatTheReadingRulesRefuse) {
  const std::string valid = one_entry_store_text(R"(,"createdAt":5,"lastSeen":null)");
  // The reference text must parse, so each refused variant below fails for its own change alone.
  ASSERT_TRUE(parse_saved_store(valid));
  EXPECT_TRUE(parse_saved_store(valid + "\r\n\t "));
  // 18446744073709551615 is 2^64 − 1, so createdAt accepts the full 64-bit range. The refused list
  // below shows that 2^64 fails.
  EXPECT_TRUE(parse_saved_store(one_entry_store_text(R"(,"createdAt":18446744073709551615)")));

  // Refused inputs include: anything but whitespace after the object; createdAt as a negative
  // number, a fraction, an exponent, a string, a value over 64 bits, or missing. Also refused are
  // unknown or repeated keys, a null technician name, a non-boolean `revocationPending`, a missing
  // schema or entries, a schema of 2^32, entries that are not an array, and a top level that is
  // not an object.
  const std::string refused[] = {
      valid + "{}",
      valid + "x",
      one_entry_store_text(R"(,"createdAt":-1)"),
      one_entry_store_text(R"(,"createdAt":1.5)"),
      one_entry_store_text(R"(,"createdAt":1e3)"),
      one_entry_store_text(R"(,"createdAt":18446744073709551616)"),
      one_entry_store_text(R"(,"createdAt":"5")"),
      one_entry_store_text(R"()"),  // createdAt missing
      one_entry_store_text(R"(,"createdAt":5,"lastSeen":-2)"),
      one_entry_store_text(R"(,"createdAt":5,"online":true)"),
      one_entry_store_text(R"(,"createdAt":5,"createdAt":6)"),
      one_entry_store_text(R"(,"createdAt":5,"technicianName":null)"),
      one_entry_store_text(R"(,"createdAt":5,"revocationPending":0)"),
      R"({"schema":1})",
      R"({"entries":[]})",
      R"({"schema":1,"entries":[],"extra":0})",
      R"({"schema":1,"schema":1,"entries":[]})",
      R"({"schema":4294967296,"entries":[]})",
      R"({"schema":1,"entries":{}})",
      R"([])",
  };
  // The failing text is printed, because the loop alone would not show which case was accepted.
  for (const std::string& text : refused) EXPECT_FALSE(parse_saved_store(text)) << text;
}

// A valid reply for id 9 with an untidy name and createdAt 42. The `extra` members are then added
// or overwrite existing keys, so {"createdAt", -1} replaces the 42.
nlohmann::json reply(std::initializer_list<std::pair<const std::string, nlohmann::json>> extra) {
  nlohmann::json value = {{"id", test::saved_id(9)},
                          {"token", test::saved_token()},
                          {"name", "  Loja   Centro "},
                          {"createdAt", 42}};
  for (const auto& [key, member] : extra) value[key] = member;
  return value;
}

// `revocationPending` and `lastSeen` in the reply are ignored: the credential comes out not
// pending and without `last_seen`. The name and technician name are normalized, and a reply
// without a technician name gives an empty one.
TEST(CredentialFromReply, NormalizesAndResetsLocalFields) {
  auto c = credential_from_reply(
      reply({{"technicianName", "  Ana  "}, {"revocationPending", true}, {"lastSeen", 5}}));
  ASSERT_TRUE(c) << c.error().sentence();
  EXPECT_EQ(c->id, test::saved_id(9));
  EXPECT_EQ(c->token.view(), test::saved_token());
  EXPECT_EQ(c->name, "Loja Centro");
  EXPECT_EQ(c->technician_name, "Ana");
  EXPECT_EQ(c->created_at, 42u);
  EXPECT_FALSE(c->revocation_pending);
  EXPECT_FALSE(c->last_seen);

  auto without_technician = credential_from_reply(reply({}));
  ASSERT_TRUE(without_technician);
  EXPECT_EQ(without_technician->technician_name, "");
}

// Each stage has its own sentence. A bad reply shape (an unknown key, a negative createdAt, an
// array) gives the reply sentence. Name normalization gives the range or too-long sentence, and
// the technician name goes through it too. Store rules on the token and id give the store
// sentence.
TEST(CredentialFromReply, GivesTheSentenceOfTheFailingStep) {
  struct Case {
    nlohmann::json value;
    std::string_view sentence;
  };
  const Case cases[] = {
      {reply({{"online", true}}), reply_sentence},
      {reply({{"createdAt", -1}}), reply_sentence},
      {nlohmann::json::array(), reply_sentence},
      {reply({{"name", "   "}}), range_sentence},
      {reply({{"technicianName", std::string(2049, 'a')}}), "Nome muito longo."},
      {reply({{"token", std::string(43, 'A')}}), store_sentence},
      {reply({{"id", "ABC"}}), store_sentence},
  };
  for (const Case& c : cases) {
    auto result = credential_from_reply(c.value);
    ASSERT_FALSE(result) << c.value.dump();
    EXPECT_EQ(result.error().sentence(), c.sentence) << c.value.dump();
  }
}

// When the first argument is true, the same sentence comes back whatever the second. When the
// first is false, a true second gives no message and a false second gives the other sentence.
TEST(SavedGrantView, MessageIsNullOnlyWhenReadyAndNotPending) {
  EXPECT_EQ(grant_message(true, true),
            "Acesso bloqueado neste Windows. A confirmação de revogação no servidor será repetida "
            "quando houver internet.");
  EXPECT_EQ(grant_message(true, false), grant_message(true, true));
  EXPECT_EQ(grant_message(false, true), std::nullopt);
  EXPECT_EQ(grant_message(false, false),
            "O início automático ainda não foi confirmado. Mantenha o Cliente aberto ou conceda "
            "novamente para preparar o início após o login.");
}

// The expected keys are not in alphabetical order, so a JSON object that sorts its keys would fail
// this test. The order follows the members of each view.
TEST(SavedViews, KeepTheKeyOrderOfThePages) {
  SavedGrantView grant{.id = "i", .name = "n", .technician_name = "t", .created_at = 3,
                       .current_session = true, .background_ready = false,
                       .message = std::nullopt, .revocation_pending = false};
  EXPECT_EQ(to_json(grant).dump(),
            R"({"id":"i","name":"n","technicianName":"t","createdAt":3,"currentSession":true,)"
            R"("backgroundReady":false,"message":null,"revocationPending":false})");
  SavedMachineView machine{.id = "i", .name = "n", .online = true, .busy = false, .last_seen = 9};
  EXPECT_EQ(to_json(machine).dump(),
            R"({"id":"i","name":"n","online":true,"busy":false,"lastSeen":9})");
}

// `is_saved_id` checks the form. One inequality between two calls only catches a result that never
// changes.
TEST(RandomHexId, IsASavedIdAndDiffers) {
  const std::string a = random_hex_id();
  EXPECT_TRUE(is_saved_id(a));
  EXPECT_NE(a, random_hex_id());
}

}  // namespace
}  // namespace kivo::saved
