// Control channel bodies: the exact bytes each record is written as, the strict reading rules,
// and the range check of input events.
#include "remote/control_messages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "remote/input_validation.h"

namespace kivo::remote {
namespace {

constexpr std::string_view settings_text =
    R"({"mode":"auto","width":1920,"height":1080,"fps":30,"bitrateKbps":6000,"quality":75})";

std::string with_settings(std::string_view pattern) {
  std::string out(pattern);
  for (auto at = out.find('@'); at != std::string::npos; at = out.find('@')) {
    out.replace(at, 1, settings_text);
  }
  return out;
}

TEST(ControlBody, RecordsAreWrittenCompactInTheirMemberOrder) {
  struct Case {
    Result<std::string> body;
    std::string expected;
    std::size_t length;
  };
  const Case cases[] = {
      {control_request_body({1, ControlBarrier{}}), R"({"id":1,"message":{"kind":"barrier"}})",
       37},
      {control_request_body({0, ControlInput{InputMove{0.5, 1.0}}}),
       R"({"id":0,"message":{"kind":"input","event":{"kind":"move","x":0.5,"y":1.0}}})", 75},
      {control_request_body({1, ControlConfigure{StreamSettings{}}}),
       with_settings(R"({"id":1,"message":{"kind":"configure","settings":@}})"), 134},
      {control_reply_body(PrivacyReply{1, true, true, std::nullopt}),
       R"({"kind":"privacy","id":1,"requested":true,"enabled":true,"error":null})", 70},
      {control_request_body({0, ControlInput{InputKey{"KeyA", true}}}),
       R"({"id":0,"message":{"kind":"input","event":{"kind":"key","code":"KeyA","down":true}}})",
       0},
      {control_request_body({0, ControlInput{InputText{"ç\"\n"}}}),
       R"({"id":0,"message":{"kind":"input","event":{"kind":"text","text":"ç\"\n"}}})", 0},
      {control_request_body({0, ControlInput{InputWheel{-120}}}),
       R"({"id":0,"message":{"kind":"input","event":{"kind":"wheel","delta":-120}}})", 0},
      {control_request_body({18446744073709551615u, ControlPrivacy{false}}),
       R"({"id":18446744073709551615,"message":{"kind":"privacy","enabled":false}})", 0},
      {control_reply_body(ConfiguredReply{3, {}, {}}),
       with_settings(R"({"kind":"configured","id":3,"settings":@,"effective":@})"), 0},
      {control_reply_body(StatusReply{{}, {}, 12, 4, 5400, true}),
       with_settings(R"({"kind":"status","settings":@,"effective":@,"rtt_ms":12,)"
                     R"("encode_ms":4,"bitrate_kbps":5400,"privacy_enabled":true})"),
       0},
      {control_reply_body(PrivacyReply{2, true, false, "Não."}),
       R"({"kind":"privacy","id":2,"requested":true,"enabled":false,"error":"Não."})", 0},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.body.has_value()) << c.expected;
    EXPECT_EQ(*c.body, c.expected);
    if (c.length != 0) {
      EXPECT_EQ(c.body->size(), c.length) << c.expected;
    }
  }
}

TEST(ControlBody, WhatHasNoJsonFormIsNotWritten) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const auto& request : {ControlRequest{0, ControlInput{InputMove{nan, 0.5}}},
                              ControlRequest{0, ControlInput{InputMove{0.5, inf}}},
                              ControlRequest{0, ControlInput{InputText{"\xff"}}}}) {
    const auto body = control_request_body(request);
    ASSERT_FALSE(body.has_value());
    EXPECT_EQ(body.error().sentence(), "Mensagem de controle inválida.");
  }
  EXPECT_FALSE(control_reply_body(PrivacyReply{1, true, false, "\xc3"}).has_value());
}

TEST(ControlBody, EveryRecordReadsBackAsWritten) {
  const ControlRequest requests[] = {
      {0, ControlInput{InputMove{0.1, 0.7}}},     {0, ControlInput{InputButton{"back", true}}},
      {0, ControlInput{InputWheel{1200}}},        {0, ControlInput{InputKey{"F13", false}}},
      {0, ControlInput{InputText{"😀 ç"}}},       {0, ControlInput{InputRelease{}}},
      {5, ControlBarrier{}},                      {6, ControlConfigure{{StreamMode::manual, 960,
                                                                        540, 10, 800, 40}}},
      {7, ControlPrivacy{true}},
  };
  for (const auto& request : requests) {
    const auto body = control_request_body(request);
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(read_control_request(*body), request) << *body;
  }
  const ControlReply replies[] = {
      BarrierReply{9},
      ConfiguredReply{2, {}, {StreamMode::automatic, 1280, 720, 15, 4000, 65}},
      PrivacyReply{3, true, false, "A tela local permaneceu disponível."},
      PrivacyReply{4, false, false, std::nullopt},
      StatusReply{{}, {}, 18446744073709551615u, 0, 4294967295u, false},
  };
  for (const auto& reply : replies) {
    const auto body = control_reply_body(reply);
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(read_control_reply(*body), reply) << *body;
  }
}

TEST(ControlBody, TheReadingRules) {
  const std::string deep = std::string(2048, '[') + std::string(2048, ']');
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  struct Case {
    std::string body;
    bool accepted;
  };
  const Case requests[] = {
      {R"({"id":1,"message":{"kind":"barrier"}})", true},
      {" \t\r\n{\"id\":1,\"message\":{\"kind\":\"barrier\"}}  \n", true},
      {R"({"message":{"kind":"barrier"},"id":1})", true},
      {R"({"id":1,"message":{"kind":"barrier"}} {"id":2,"message":{"kind":"barrier"}})", false},
      {R"({"id":1,"message":{"kind":"barrier"}}x)", false},
      {R"({"id":1,"message":{"kind":"barrier"}},)", false},
      {R"({"id":1,"id":1,"message":{"kind":"barrier"}})", false},
      {R"({"id":1,"message":{"kind":"barrier","kind":"barrier"}})", false},
      {R"({"id":1,"message":{"kind":"barrier","extra":{"a":1,"a":2}}})", false},
      {R"({"id":1,"message":{"kind":"barrier","extra":[1,{"b":null}],"more":"x"}})", true},
      {R"({"id":0,"message":{"kind":"input","event":{"kind":"release","x":1,"y":[true]}}})",
       true},
      {R"({"id":0,"message":{"kind":"input","event":{"kind":"move","x":0.5,"y":1,"z":0}}})",
       false},
      {R"({"id":0,"message":{"kind":"input","event":{"kind":"move","x":1,"y":0}}})", true},
      {R"({"id":0,"message":{"kind":"input","event":{"kind":"move","x":0.5}}})", false},
      {R"({"id":0,"message":{"kind":"input","event":{"kind":"button","button":"left","down":true,"down":false}}})",
       false},
      {R"({"id":0,"message":{"kind":"input","event":{"kind":"key","code":"KeyA"}}})", false},
      {R"({"id":0,"message":{"kind":"input","event":{"kind":"key","code":"KeyA","down":1}}})",
       false},
      {R"({"id":0,"message":{"kind":"input","event":{"kind":"wheel","delta":1.0}}})", false},
      {R"({"id":0,"message":{"kind":"input","event":{"kind":"wheel","delta":2147483648}}})",
       false},
      {R"({"id":0,"message":{"kind":"input","event":{"kind":"text","text":"\ud800"}}})", false},
      {"{\"id\":0,\"message\":{\"kind\":\"input\",\"event\":{\"kind\":\"text\",\"text\":\"\x01\"}}}",
       false},
      {"{\"id\":0,\"message\":{\"kind\":\"input\",\"event\":{\"kind\":\"text\",\"text\":\"\xc3\"}}}",
       false},
      {R"({"id":0,"message":{"kind":"input","event":null}})", false},
      {R"({"id":0,"message":{"kind":"input","event":{"kind":"drag"}}})", false},
      {R"({"id":0,"message":{"kind":"input","event":{"kind":"Move","x":0,"y":0}}})", false},
      {R"({"id":0,"message":{"kind":"input","event":{"x":0,"y":0}}})", false},
      {R"({"id":1,"message":{"kind":"Barrier"}})", false},
      {R"({"id":1,"message":{"kind":"reset"}})", false},
      {R"({"id":1,"message":{"kind":"privacy","enabled":"true"}})", false},
      {R"({"id":1,"message":{"kind":"privacy","enabled":false,"error":null}})", false},
      {R"({"id":1,"message":{"kind":"configure","settings":null}})", false},
      {with_settings(R"({"id":1,"message":{"kind":"configure","settings":@}})"), true},
      {R"({"id":-1,"message":{"kind":"barrier"}})", false},
      {R"({"id":1.5,"message":{"kind":"barrier"}})", false},
      {R"({"id":1.0,"message":{"kind":"barrier"}})", false},
      {R"({"id":1e1,"message":{"kind":"barrier"}})", false},
      {R"({"id":18446744073709551615,"message":{"kind":"barrier"}})", true},
      {R"({"id":18446744073709551616,"message":{"kind":"barrier"}})", false},
      {R"({"id":"1","message":{"kind":"barrier"}})", false},
      {R"({"id":1})", false},
      {R"({"id":1,"message":{"kind":"barrier"},"extra":0})", false},
      {R"([1,{"kind":"barrier"}])", false},
      {"null", false},
      {"", false},
      {R"({"id":1,"message":{"kind":"barrier","extra":)" + deep + "}}", false},
      {deep, false},
      // An ignored member may nest a little, never without bound.
      {R"({"id":1,"message":{"kind":"barrier","extra":)" + nested(10) + "}}", true},
      {R"({"id":1,"message":{"kind":"barrier","extra":)" + nested(20) + "}}", false},
      {R"({"id":0,"message":{"kind":"input","event":{"kind":"release","x":)" + nested(20) +
           "}}}",
       false},
  };
  for (const auto& c : requests) {
    EXPECT_EQ(read_control_request(c.body).has_value(), c.accepted) << c.body;
  }
  const Case replies[] = {
      {R"({"kind":"privacy","id":1,"requested":true,"enabled":false})", true},
      {R"({"kind":"privacy","id":1,"requested":true,"enabled":false,"error":null})", true},
      {R"({"kind":"privacy","id":1,"requested":true,"enabled":false,"error":"x"})", true},
      {R"({"kind":"privacy","id":1,"requested":true,"enabled":false,"error":7})", false},
      {R"({"kind":"privacy","id":1,"requested":true})", false},
      {R"({"kind":"barrier","id":4})", true},
      {R"({"kind":"barrier","id":4,"extra":1})", false},
      {R"({"kind":"barrier","id":-4})", false},
      {R"({"kind":"barrier"})", false},
      {R"({"kind":"configured","id":2,"settings":@})", false},
      {R"({"kind":"configured","id":2,"settings":@,"effective":@})", true},
      {R"({"kind":"status","settings":@,"effective":@,"rtt_ms":1,"encode_ms":2,)"
       R"("bitrate_kbps":4294967295,"privacy_enabled":false})",
       true},
      {R"({"kind":"status","settings":@,"effective":@,"rtt_ms":1,"encode_ms":2,)"
       R"("bitrate_kbps":4294967296,"privacy_enabled":false})",
       false},
      {R"({"kind":"status","settings":@,"effective":@,"rtt_ms":1,"encode_ms":2,)"
       R"("bitrate_kbps":5,"privacy_enabled":null})",
       false},
      {R"({"kind":"Status"})", false},
      {R"({"kind":"input"})", false},
  };
  for (const auto& c : replies) {
    const std::string body = with_settings(c.body);
    EXPECT_EQ(read_control_reply(body).has_value(), c.accepted) << body;
  }
  const auto none = read_control_reply(R"({"kind":"privacy","id":1,"requested":true,"enabled":false})");
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(std::get<PrivacyReply>(*none).error, std::nullopt);
  const auto one = read_control_request(R"({"id":0,"message":{"kind":"input","event":{"kind":"move","x":1,"y":0}}})");
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(std::get<ControlInput>(one->message).event, InputEvent(InputMove{1.0, 0.0}));
}

TEST(InputValidation, TheRangeOfEachKind) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::string ascii_1024(1024, 'a');
  std::string three_byte_342;
  for (int i = 0; i < 342; ++i) three_byte_342 += "€";
  struct Case {
    InputEvent event;
    bool valid;
    std::string_view label;
  };
  const Case cases[] = {
      {InputMove{0, 0}, true, "move corner"},
      {InputMove{1, 1}, true, "move far corner"},
      {InputMove{1.0000001, 0.5}, false, "x above 1"},
      {InputMove{0.5, -0.0000001}, false, "y below 0"},
      {InputMove{nan, 0.5}, false, "x NaN"},
      {InputMove{0.5, inf}, false, "y infinite"},
      {InputButton{"left", true}, true, "left"},
      {InputButton{"middle", false}, true, "middle"},
      {InputButton{"right", true}, true, "right"},
      {InputButton{"back", true}, true, "back"},
      {InputButton{"forward", false}, true, "forward"},
      {InputButton{"Left", true}, false, "capital button"},
      {InputButton{"", true}, false, "no button"},
      {InputWheel{-1200}, true, "wheel -1200"},
      {InputWheel{1200}, true, "wheel 1200"},
      {InputWheel{1201}, false, "wheel 1201"},
      {InputWheel{-1201}, false, "wheel -1201"},
      {InputWheel{std::numeric_limits<std::int32_t>::min()}, false, "wheel int32 min"},
      {InputKey{std::string(32, 'K'), true}, true, "32 letters"},
      {InputKey{std::string(33, 'K'), true}, false, "33 letters"},
      {InputKey{"", true}, false, "empty code"},
      {InputKey{"Key-A", true}, false, "hyphen"},
      {InputKey{"KeyÇ", true}, false, "non-ASCII letter"},
      {InputKey{"Digit0", false}, true, "digits"},
      {InputText{ascii_1024}, true, "1024 bytes"},
      {InputText{ascii_1024 + "a"}, false, "1025 bytes"},
      {InputText{three_byte_342}, false, "342 three-byte characters"},
      {InputText{""}, false, "empty text"},
      {InputText{"a\tb"}, false, "tab"},
      {InputText{"a\nb"}, false, "line feed"},
      {InputText{"a\x7f"}, false, "delete"},
      {InputText{"a\u0085"}, false, "U+0085"},
      {InputText{"a\u00a0b"}, true, "U+00A0"},
      {InputText{"ç😀"}, true, "letters and emoji"},
      {InputText{"\xc3"}, false, "not UTF-8"},
      {InputRelease{}, true, "release"},
  };
  for (const auto& c : cases) {
    const auto result = validate_input_event(c.event);
    EXPECT_EQ(result.has_value(), c.valid) << c.label;
    if (!result) {
      EXPECT_EQ(result.error().sentence(), "Evento de entrada inválido.") << c.label;
    }
  }
}

}  // namespace
}  // namespace kivo::remote
