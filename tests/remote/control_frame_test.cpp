// Control frames over a real loopback connection: keepalives, the 4096-byte bound on both
// sides, refused bodies and cut streams, each failure with its journal record.
#include "remote/control_frame.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "support/journal_records.h"
#include "support/temp_platform.h"

namespace kivo::remote {
namespace {

using namespace std::chrono_literals;
using platform::TcpSocket;

// Each test gets a connected loopback pair. writer is the accepted side and reader the connecting
// side, so bytes written on one are read on the other.
class ControlFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    auto listener = platform::TcpListener::bind(0x7F000001, 0, 1);
    ASSERT_TRUE(listener);
    auto connected = TcpSocket::connect(0x7F000001, 0x7F000001, listener->port(), 5000ms);
    ASSERT_TRUE(connected);
    auto accepted = listener->accept();
    ASSERT_TRUE(accepted && *accepted);
    writer = std::move((*accepted)->socket);
    reader = std::move(*connected);
    // The receive timeout stops a test from hanging when a decode waits for bytes that never come.
    // No-delay sends small frames at once.
    ASSERT_TRUE(reader.set_receive_timeout(5000ms));
    ASSERT_TRUE(writer.set_no_delay(true));
  }

  // Writes bytes straight to the socket, bypassing the encoder, so tests can send headers and
  // bodies the encoder would refuse.
  void write_raw(std::string_view bytes) {
    ASSERT_TRUE(writer.write_all(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                           bytes.size())));
  }

  // Builds a big-endian 32-bit length, so header(70) is three zero bytes followed by the byte 70.
  static std::string header(std::uint32_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
            static_cast<char>(n)};
  }

  // Stage, outcome and reason of every journal record, in order.
  std::vector<std::string> records() const {
    std::vector<std::string> out;
    for (const auto& r : test_support::journal_records(platform)) {
      out.push_back(r["stage"].get<std::string>() + " " + r["outcome"].get<std::string>() + " " +
                    (r["reasonCode"].is_null() ? "" : r["reasonCode"].get<std::string>()));
      // Only stage, outcome and reasonCode are compared, and every record must also lack a count
      // member.
      EXPECT_TRUE(r["count"].is_null());
    }
    return out;
  }

  test_support::TempPlatform platform;
  TcpSocket writer;
  TcpSocket reader;
};

TEST_F(ControlFrame, KeepalivesCarryNoRecordAndTheNextFrameReadsNormally) {
  // Three zero-length frames are keepalives. Each one decodes successfully as an empty optional.
  write_raw(header(0) + header(0) + header(0));
  ASSERT_TRUE(encode_control_request(writer, {1, ControlBarrier{}}));
  for (int i = 0; i < 3; ++i) {
    const auto keepalive = decode_control_request(reader);
    ASSERT_TRUE(keepalive.has_value());
    EXPECT_FALSE(keepalive->has_value());
  }
  const auto request = decode_control_request(reader);
  ASSERT_TRUE(request.has_value() && request->has_value());
  EXPECT_EQ(**request, (ControlRequest{1, ControlBarrier{}}));
  EXPECT_TRUE(records().empty());
}

TEST_F(ControlFrame, TheWrittenFrameIsTheLengthThenTheBody) {
  ASSERT_TRUE(encode_control_reply(writer, PrivacyReply{1, true, true, std::nullopt}));
  // 74 bytes is the 4-byte length plus the 70-byte JSON body.
  std::array<std::uint8_t, 74> bytes{};
  ASSERT_TRUE(reader.read_exact(bytes));
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_EQ(text, header(70) +
                      R"({"kind":"privacy","id":1,"requested":true,"enabled":true,"error":null})");
  ASSERT_TRUE(encode_control_reply(writer, StatusReply{{}, {}, 3, 2, 900, false}));
  const auto status = decode_control_reply(reader);
  ASSERT_TRUE(status.has_value() && status->has_value());
  EXPECT_EQ(**status, ControlReply(StatusReply{{}, {}, 3, 2, 900, false}));
}

TEST_F(ControlFrame, FourThousandNinetySixIsReadAndOneMoreIsRefusedUnread) {
  std::string body = R"({"id":1,"message":{"kind":"barrier"}})";
  // Padding with trailing spaces keeps the JSON valid and makes the body exactly 4096 bytes, the
  // largest length accepted.
  body.resize(4096, ' ');
  write_raw(header(4096) + body);
  const auto full = decode_control_request(reader);
  ASSERT_TRUE(full.has_value() && full->has_value());
  EXPECT_EQ(**full, (ControlRequest{1, ControlBarrier{}}));

  // A length of 4097 is refused from the header alone. The four bytes after it stay in the stream,
  // as the read below shows.
  write_raw(header(4097) + "NEXT");
  const auto refused = decode_control_request(reader);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().sentence(), "Mensagem de controle excedeu o limite.");
  std::array<std::uint8_t, 4> next{};
  ASSERT_TRUE(reader.read_exact(next));  // the body was never touched
  EXPECT_EQ(std::string(next.begin(), next.end()), "NEXT");
  EXPECT_EQ(records(), std::vector<std::string>{"remote.input_receive error remote_protocol"});

  // The reply decoder refuses the largest 32-bit length the same way, without reading a body.
  write_raw(header(0xFFFFFFFF));
  const auto huge = decode_control_reply(reader);
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().sentence(), "Mensagem de controle excedeu o limite.");
}

TEST_F(ControlFrame, AWriterNeverSendsMoreThanFourThousandNinetySixBytes) {
  // A text event's body is its text plus a fixed run of members.
  const std::string frame_overhead =
      *control_request_body({0, ControlInput{InputText{""}}});
  const std::size_t room = 4096 - frame_overhead.size();
  const auto too_long =
      encode_control_request(writer, {0, ControlInput{InputText{std::string(room + 1, 'a')}}});
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().sentence(), "Mensagem de controle excedeu o limite.");
  // JSON has no NaN, so this is refused as invalid rather than as too long.
  const auto nan = encode_control_request(
      writer, {0, ControlInput{InputMove{std::numeric_limits<double>::quiet_NaN(), 0}}});
  ASSERT_FALSE(nan.has_value());
  EXPECT_EQ(nan.error().sentence(), "Mensagem de controle inválida.");
  // Exactly room characters of text makes a 4096-byte body, which is the limit itself.
  ASSERT_TRUE(
      encode_control_request(writer, {0, ControlInput{InputText{std::string(room, 'a')}}}));
  // The refused records left nothing behind: the first frame is the one that fits.
  std::array<std::uint8_t, 4> length{};
  ASSERT_TRUE(reader.read_exact(length));
  // The first length on the wire is 4096, so neither refused encode wrote any bytes.
  EXPECT_EQ(std::string(length.begin(), length.end()), header(4096));
  // Refusals while writing leave no journal record, unlike refusals while reading.
  EXPECT_TRUE(records().empty());
}

TEST_F(ControlFrame, ABodyThatBreaksTheRulesIsRefusedWithItsRecord) {
  // Nesting 2048 levels deep, trailing data after a complete object, and a reply shape are each
  // refused as invalid.
  const std::string bodies[] = {
      std::string(2048, '[') + std::string(2048, ']'),
      R"({"id":1,"message":{"kind":"barrier"}} {})",
      R"({"kind":"barrier","id":1})",  // a reply where a request belongs
  };
  for (const auto& body : bodies) {
    write_raw(header(static_cast<std::uint32_t>(body.size())) + body);
    const auto result = decode_control_request(reader);
    ASSERT_FALSE(result.has_value()) << body;
    EXPECT_EQ(result.error().sentence(), "Mensagem de controle inválida.");
  }
  // A well-formed request sent to the reply decoder is refused as well, which gives the fourth
  // record.
  write_raw(header(37) + R"({"id":1,"message":{"kind":"barrier"}})");
  const auto request_as_reply = decode_control_reply(reader);
  ASSERT_FALSE(request_as_reply.has_value());
  EXPECT_EQ(records(), std::vector<std::string>(4, "remote.input_receive error remote_protocol"));
}

TEST_F(ControlFrame, AStreamCutInsideAFrameFailsAsAReadFailure) {
  // Only 8 of the announced 37 body bytes arrive before both directions are shut down.
  write_raw(header(37) + R"({"id":1,)");
  writer.shutdown_both();
  const auto result = decode_control_request(reader);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().sentence(),
            "A recepção do controle falhou: o outro computador encerrou o canal. Envie o "
            "relatório nos dois computadores.");
  // A cut stream is recorded as remote_eof, separate from the remote_protocol reason used for bad
  // content.
  EXPECT_EQ(records(), std::vector<std::string>{"remote.input_receive error remote_eof"});
}

}  // namespace
}  // namespace kivo::remote
