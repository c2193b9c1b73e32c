// The answer channel of a page call and the host's small decisions.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "platform/host.h"

namespace kivo::platform {
namespace {

// SinkLog records every body a Reply sends through the sink it hands out. The lambda captures
// this, so the log must outlive every Reply built from that sink.
struct SinkLog {
  std::vector<ReplyBody> bodies;
  Reply::Sink sink() {
    return [this](ReplyBody body) { bodies.push_back(std::move(body)); };
  }
  // Reads body i as an Error. at() throws past the end, and std::get throws bad_variant_access
  // when that body holds JSON or bytes instead.
  std::string sentence(std::size_t i) const { return std::get<Error>(bodies.at(i)).sentence(); }
};

// Once answered, pending() turns false, and later error or bytes answers throw logic_error without
// reaching the sink.
TEST(Reply, IsAnsweredExactlyOnce) {
  SinkLog log;
  {
    Reply reply(log.sink());
    EXPECT_TRUE(reply.pending());
    reply.json({{"ok", true}});
    EXPECT_FALSE(reply.pending());
    EXPECT_THROW(reply.error(Error("de novo")), std::logic_error);
    EXPECT_THROW(reply.bytes({1}), std::logic_error);
  }
  // Checked after the block, so the Reply's destructor has also run: an answered reply sends
  // nothing when it is destroyed.
  ASSERT_EQ(log.bodies.size(), 1u);
  EXPECT_EQ(std::get<nlohmann::ordered_json>(log.bodies[0]), nlohmann::ordered_json({{"ok", true}}));
}

TEST(Reply, DroppedUnansweredItAnswersWithTheInterruptionSentenceOnce) {
  SinkLog log;
  {
    Reply first(log.sink());
    // The move leaves first not pending, and calls on it throw. Only moved is still pending, and
    // at the end of the block it sends the interruption sentence once.
    Reply moved = std::move(first);
    EXPECT_FALSE(first.pending());
    EXPECT_THROW(first.json(nullptr), std::logic_error);
  }
  ASSERT_EQ(log.bodies.size(), 1u);
  EXPECT_EQ(log.sentence(0), kReplyInterruptedSentence);
}

TEST(Reply, AssigningOverAPendingReplyAnswersTheOldOne) {
  SinkLog old_log;
  SinkLog new_log;
  Reply reply(old_log.sink());
  // Move-assigning over a pending reply first answers the old sink with the interruption sentence.
  // The new reply stays pending until result() answers it.
  reply = Reply(new_log.sink());
  ASSERT_EQ(old_log.bodies.size(), 1u);
  EXPECT_EQ(old_log.sentence(0), kReplyInterruptedSentence);
  reply.result(error_from_static("Falhou."));
  ASSERT_EQ(new_log.bodies.size(), 1u);
  EXPECT_EQ(new_log.sentence(0), "Falhou.");
}

// The sink runs once and its exception leaves json(), yet the reply already counts as answered, so
// its destructor sends no interruption body and calls stays 1.
TEST(Reply, ASinkThatThrowsStillSpendsTheReply) {
  int calls = 0;
  {
    Reply reply([&calls](ReplyBody) {
      ++calls;
      throw std::runtime_error("channel broke");
    });
    EXPECT_THROW(reply.json(1), std::runtime_error);
    EXPECT_FALSE(reply.pending());
  }
  EXPECT_EQ(calls, 1);
}

// An operation is allowed when one permission set lists both the window label and the operation.
// remote-viewer gets window.close from "viewer" and event.listen from "pages". The match is exact:
// "Main", a trailing space and an unlisted label are refused.
TEST(HostDecisions, OperationsAreAllowedOnlyForTheWindowsOfASetThatGrantsThem) {
  HostConfig config;
  config.permissions = {
      {.name = "pages", .windows = {"main", "remote-viewer"},
       .operations = {"event.listen", "window.minimize"}},
      {.name = "viewer", .windows = {"remote-viewer"}, .operations = {"window.close"}},
  };
  struct Case {
    const char* label;
    const char* operation;
    bool allowed;
  };
  for (const auto& test : std::vector<Case>{{"main", "window.minimize", true},
                                            {"main", "window.close", false},
                                            {"remote-viewer", "window.close", true},
                                            {"remote-viewer", "event.listen", true},
                                            {"other", "event.listen", false},
                                            {"Main", "window.minimize", false},
                                            {"main", "window.minimize ", false}}) {
    EXPECT_EQ(operation_allowed(config, test.label, test.operation), test.allowed)
        << test.label << " " << test.operation;
  }
}

// A plain name like remote_start2 is quoted back. Markup, the empty name and a 65-character name
// all give the bare sentence.
TEST(HostDecisions, AnUnknownCommandIsNamedOnlyWhenItIsAPlainName) {
  EXPECT_EQ(unknown_command_sentence("remote_start2"), "Comando desconhecido: remote_start2.");
  EXPECT_EQ(unknown_command_sentence("<b>x</b>"), "Comando desconhecido.");
  EXPECT_EQ(unknown_command_sentence(""), "Comando desconhecido.");
  EXPECT_EQ(unknown_command_sentence(std::string(65, 'a')), "Comando desconhecido.");
}

}  // namespace
}  // namespace kivo::platform
