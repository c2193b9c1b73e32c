// The data channel's frames: the writer's exact bytes, and the reader's bounds and rules over a
// real loopback connection, where a refused length leaves the rest of the stream unread.
#include "transfer/data_messages.h"

#include <gtest/gtest.h>

#include <string>

#include "socket_pair.h"

namespace kivo::transfer {
namespace {

using testing::length_prefix;
using testing::write_raw;

// The reader's three sentences: bad content, a length outside 1..131072, and a stream that ends
// early.
constexpr std::string_view invalid = "Metadados de transferência inválidos.";
constexpr std::string_view bounds = "Metadados fora dos limites.";
constexpr std::string_view interrupted = "A transferência foi interrompida. Tente novamente.";

// Prepends the four-byte big-endian length; frame(R"({"kind":"done"})") puts 00 00 00 0F before
// its 15 bytes.
std::string frame(std::string_view json) {
  return length_prefix(static_cast<std::uint32_t>(json.size())) + std::string(json);
}

TEST(DataMessages, TheWritersBytesAreExact) {
  auto pair = testing::loopback_pair();
  // The 27-byte copy request goes out as 00 00 00 1B then compact JSON; the 16-byte ready reply
  // follows as 00 00 00 10.
  ASSERT_TRUE(write_request_frame(pair.near, CopyRequest{false}));
  ASSERT_TRUE(write_reply_frame(pair.near, ReadyReply{}));
  const std::string got = testing::drain(pair.far);
  EXPECT_EQ(got, std::string("\0\0\0\x1B", 4) + R"({"kind":"copy","cut":false})" +
                     std::string("\0\0\0\x10", 4) + R"({"kind":"ready"})");

  // Exact encoder text: keys in a fixed order, target as a two-number array or null, and the
  // largest 64-bit count written in full.
  const std::vector<std::pair<std::optional<std::string>, std::string>> table = {
      {encode_request(CopyRequest{true}), R"({"kind":"copy","cut":true})"},
      {encode_request(TextRequest{18446744073709551615u}),
       R"({"kind":"text","bytes":18446744073709551615})"},
      {encode_request(FilesRequest{{{"a.txt", 3}, {"b", 0}}, std::nullopt}),
       R"({"kind":"files","items":[{"name":"a.txt","bytes":3},{"name":"b","bytes":0}],"target":null})"},
      {encode_request(FilesRequest{{{"a", 1}}, DropTarget{0.5, 1}}),
       R"({"kind":"files","items":[{"name":"a","bytes":1}],"target":[0.5,1.0]})"},
      {encode_reply(DoneReply{}), R"({"kind":"done"})"},
      {encode_reply(ErrorReply{}), R"({"kind":"error"})"},
      {encode_reply(TextReply{12}), R"({"kind":"text","bytes":12})"},
      {encode_reply(FilesReply{{{"x", 9}}}), R"({"kind":"files","items":[{"name":"x","bytes":9}]})"},
  };
  for (const auto& [encoded, expected] : table) EXPECT_EQ(encoded, expected);
  // Nothing that cannot travel as JSON is written.
  EXPECT_FALSE(encode_reply(FilesReply{{{"\xFF", 1}}}));
  EXPECT_FALSE(encode_request(FilesRequest{{{"a", 1}}, DropTarget{NAN, 0}}));
  // The frame writer refuses the same reply.
  EXPECT_FALSE(write_reply_frame(pair.near, FilesReply{{{"\xFF", 1}}}));
}

TEST(DataMessages, EveryWrittenMessageReadsBack) {
  auto pair = testing::loopback_pair();
  // Round trips cover a non-ASCII name, a 15-digit coordinate, a very small double and an empty
  // file list.
  const std::vector<Request> requests = {
      CopyRequest{true}, TextRequest{1048576},
      FilesRequest{{{"ç.txt", 5}}, DropTarget{0.123456789012345, 1e-300}},
      FilesRequest{{}, std::nullopt}};
  for (const Request& request : requests) {
    ASSERT_TRUE(write_request_frame(pair.near, request));
    auto read = read_request_frame(pair.far);
    ASSERT_TRUE(read) << read.error().sentence();
    // Equality after reading shows each field came back unchanged.
    EXPECT_EQ(*read, request);
  }
  const std::vector<Reply> replies = {ReadyReply{}, DoneReply{}, ErrorReply{}, TextReply{0},
                                      FilesReply{{{"a", 1}, {"b", 2}}}};
  for (const Reply& reply : replies) {
    // Replies go far to near, so both directions of the pair are used.
    ASSERT_TRUE(write_reply_frame(pair.far, reply));
    auto read = read_reply_frame(pair.near);
    ASSERT_TRUE(read) << read.error().sentence();
    EXPECT_EQ(*read, reply);
  }
}

TEST(DataMessages, LengthBoundsLeaveTheRestOfTheStreamUnread) {
  auto pair = testing::loopback_pair();
  // 0 and 131073 sit just outside 1..131072; 0xFFFFFFFF is the largest prefix.
  for (std::uint32_t length : {0u, 131073u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(length);
    // A bad prefix followed by a valid frame, to show the reader stops right after the prefix.
    write_raw(pair.near, length_prefix(length) + frame(R"({"kind":"done"})"));
    auto refused = read_reply_frame(pair.far);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().sentence(), bounds);
    // Only the four length bytes were consumed: the next frame is intact.
    auto next = read_reply_frame(pair.far);
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, Reply(DoneReply{}));
  }
  // The largest frame: an "error" reply padded with white space to exactly 131072 bytes.
  std::string largest = R"({"kind":"error"})";
  largest.append(max_frame_length - largest.size(), ' ');
  // The write runs on its own thread, since 131076 bytes may not fit the socket buffers before the
  // reader drains them.
  std::thread writer([&] { write_raw(pair.near, frame(largest)); });
  auto read = read_reply_frame(pair.far);
  writer.join();
  ASSERT_TRUE(read) << read.error().sentence();
  EXPECT_EQ(*read, Reply(ErrorReply{}));
  // A writer never sends a frame above the bound.
  FilesReply oversized;
  // A thousand items with 200-byte names encode to far more than 131072 bytes.
  oversized.items.assign(1000, FileMeta{std::string(200, 'a'), 1});
  auto too_long = write_reply_frame(pair.near, oversized);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().sentence(), bounds);
  // Nothing reached the far end, so the refusal comes before any byte is written.
  EXPECT_EQ(testing::drain(pair.far), "");
}

TEST(DataMessages, AStreamThatEndsInsideAFrameIsAnInterruption) {
  // Two bytes of a length; then a 16-byte length followed by only 8 bytes.
  for (const std::string& partial :
       {std::string("\0\0", 2), length_prefix(16) + R"({"kind":)"}) {
    auto pair = testing::loopback_pair();
    write_raw(pair.near, partial);
    // Shutting the near end makes the reader see end of stream instead of waiting.
    pair.near.shutdown_both();
    auto read = read_reply_frame(pair.far);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().sentence(), interrupted);
  }
}

TEST(DataMessages, ReaderTable) {
  // An object holding 100 nested arrays is refused as too deep, while 63 nested arrays in an
  // object are accepted in a ready reply.
  std::string nested_100;
  for (int i = 0; i < 100; ++i) nested_100 += "[";
  for (int i = 0; i < 100; ++i) nested_100 += "]";
  std::string nested_63 = std::string(63, '[') + std::string(63, ']');
  struct Case {
    std::string text;
    std::optional<Request> request;  // expected request, or refusal when none
  };
  // Key order and surrounding JSON white space are free. Refused are trailing text, a vertical
  // tab, a byte order mark, the wrong case or type, missing, repeated or unknown keys, counts
  // above 64 bits, non-integer or negative numbers, and a reply kind.
  const std::vector<Case> requests = {
      {R"({"kind":"copy","cut":false})", CopyRequest{false}},
      {R"({"cut":true,"kind":"copy"})", CopyRequest{true}},  // kind last
      {"\t\r\n " R"({"kind":"copy","cut":true})" "\n", CopyRequest{true}},
      {R"({"kind":"copy","cut":true})" "x", std::nullopt},
      {R"({"kind":"copy","cut":true})" "\x0B", std::nullopt},
      {"\xEF\xBB\xBF" R"({"kind":"copy","cut":true})", std::nullopt},
      {R"({"kind":"Copy","cut":true})", std::nullopt},
      {R"({"kind":"copy","cut":"true"})", std::nullopt},
      {R"({"kind":"copy"})", std::nullopt},
      {R"({"kind":"copy","cut":true,"kind":"copy"})", std::nullopt},
      {R"({"kind":"copy","cut":true,"cut":false})", std::nullopt},
      {R"({"kind":"ready"})", std::nullopt},  // a reply where a request is due
      {R"({"kind":1,"cut":true})", std::nullopt},
      {R"(["copy",{"cut":true}])", std::nullopt},
      {R"("copy")", std::nullopt},
      {R"({"kind":"text","bytes":18446744073709551615})", TextRequest{18446744073709551615u}},
      {R"({"kind":"text","bytes":0})", TextRequest{0}},
      {R"({"kind":"text","bytes":18446744073709551616})", std::nullopt},
      {R"({"kind":"text","bytes":1.0})", std::nullopt},
      {R"({"kind":"text","bytes":1e3})", std::nullopt},
      {R"({"kind":"text","bytes":-0})", std::nullopt},
      {R"({"kind":"text","bytes":-1})", std::nullopt},
      {R"({"kind":"text","bytes":"5"})", std::nullopt},
      {R"({"kind":"text","bytes":5,"extra":1})", std::nullopt},
      {R"({"kind":"files","items":[]})", FilesRequest{{}, std::nullopt}},
      {R"({"kind":"files","items":[{"bytes":2,"name":"a"}],"target":null})",
       FilesRequest{{{"a", 2}}, std::nullopt}},
      {R"({"kind":"files","items":[],"target":[0,1]})", FilesRequest{{}, DropTarget{0, 1}}},
      {R"({"kind":"files","items":[],"target":[0.25,-3e2]})", FilesRequest{{}, DropTarget{0.25, -300}}},
      {R"({"kind":"files","items":[],"target":[0,1,0]})", std::nullopt},
      {R"({"kind":"files","items":[],"target":[0]})", std::nullopt},
      {R"({"kind":"files","items":[],"target":["0",1]})", std::nullopt},
      {R"({"kind":"files","items":[],"target":{"x":0,"y":1}})", std::nullopt},
      {R"({"kind":"files","items":[{"name":"a"}]})", std::nullopt},
      {R"({"kind":"files","items":[{"name":"a","bytes":1,"size":1}]})", std::nullopt},
      {R"({"kind":"files","items":[{"name":1,"bytes":1}]})", std::nullopt},
      {R"({"kind":"files","items":[{"name":"a","bytes":1,"name":"b"}]})", std::nullopt},
      {R"({"kind":"files","items":{}})", std::nullopt},
      {R"({"kind":"files"})", std::nullopt},
      {R"({"kind":"text","bytes":1,"x":)" + nested_63 + "}", std::nullopt},
      {"\xFF", std::nullopt},
      {"", std::nullopt},
  };
  // Every refusal carries the same sentence, whatever rule was broken.
  for (const Case& c : requests) {
    SCOPED_TRACE(c.text);
    auto read = decode_request(c.text);
    if (c.request) {
      ASSERT_TRUE(read) << read.error().sentence();
      EXPECT_EQ(*read, *c.request);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().sentence(), invalid);
    }
  }
  struct ReplyCase {
    std::string text;
    std::optional<Reply> reply;
  };
  // Ready, done and error replies accept extra keys such as message, but text and files replies
  // take none, and files takes no target.
  const std::vector<ReplyCase> replies = {
      {R"({"kind":"error","message":"falhou"})", ErrorReply{}},
      {R"({"message":{"a":[1]},"kind":"done"})", DoneReply{}},
      {R"({"kind":"ready","x":)" + nested_63 + "}", ReadyReply{}},
      {R"({"kind":"error","x":)" + nested_100 + "}", std::nullopt},
      {R"({"kind":"error","x":1,"x":2})", std::nullopt},
      {R"({"kind":"copy","cut":true})", std::nullopt},  // a request where a reply is due
      {R"({"kind":"text","bytes":7})", TextReply{7}},
      {R"({"kind":"text","bytes":7,"message":"x"})", std::nullopt},
      {R"({"kind":"files","items":[{"name":"a","bytes":1}],"target":null})", std::nullopt},
      {R"({"kind":"files","items":[{"name":"a","bytes":1}]})", FilesReply{{{"a", 1}}}},
  };
  for (const ReplyCase& c : replies) {
    SCOPED_TRACE(c.text);
    auto read = decode_reply(c.text);
    if (c.reply) {
      ASSERT_TRUE(read) << read.error().sentence();
      EXPECT_EQ(*read, *c.reply);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().sentence(), invalid);
    }
  }
}

// A frame whose content is refused is still consumed whole, unlike a refused length, so the next
// frame reads intact.
TEST(DataMessages, ARefusedFrameIsReadWhole) {
  auto pair = testing::loopback_pair();
  write_raw(pair.near, frame(R"({"kind":"copy","cut":1})") + frame(R"({"kind":"copy","cut":true})"));
  auto refused = read_request_frame(pair.far);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().sentence(), invalid);
  auto next = read_request_frame(pair.far);
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, Request(CopyRequest{true}));
}

}  // namespace
}  // namespace kivo::transfer
