// Stream profiles: the check, the derivation of effective settings, the technician's check of
// reported settings and the strict JSON reader.
#include "remote/stream_settings.h"

#include <gtest/gtest.h>

namespace kivo::remote {
namespace {

constexpr StreamMode a = StreamMode::automatic;
constexpr StreamMode m = StreamMode::manual;

TEST(StreamSettings, DerivationTable) {
  struct Case {
    StreamSettings requested;
    StreamSettings effective;
  };
  // Automatic mode lowers the size to at most 1280×720 (1600×900 and 1920×1080 both become it,
  // 960×540 stays), fps to at most 15 and quality to at most 65, keeping lower values. Bitrate
  // goes to 4000 from 6000, to 500 from 600 and to 5000 from 100000. Manual settings pass
  // unchanged.
  const Case cases[] = {
      {{a, 1920, 1080, 30, 6000, 75}, {a, 1280, 720, 15, 4000, 65}},
      {{a, 1600, 900, 30, 6000, 75}, {a, 1280, 720, 15, 4000, 65}},
      {{a, 960, 540, 30, 6000, 75}, {a, 960, 540, 15, 4000, 65}},
      {{a, 1280, 720, 30, 600, 75}, {a, 1280, 720, 15, 500, 65}},
      {{a, 1280, 720, 30, 100000, 75}, {a, 1280, 720, 15, 5000, 65}},
      {{a, 1280, 720, 10, 6000, 40}, {a, 1280, 720, 10, 4000, 40}},
      {{m, 1600, 900, 30, 6000, 75}, {m, 1600, 900, 30, 6000, 75}},
      {{m, 1920, 1080, 5, 100000, 85}, {m, 1920, 1080, 5, 100000, 85}},
  };
  for (const auto& c : cases) {
    const auto state = derive_effective_settings(c.requested);
    ASSERT_TRUE(state) << c.requested.width;
    EXPECT_EQ(state->requested, c.requested);
    EXPECT_EQ(state->effective, c.effective) << c.requested.width << " " << c.requested.bitrate_kbps;
    // A fresh derivation is never yet stable and has no RTT baseline.
    EXPECT_FALSE(state->stable);
    EXPECT_EQ(state->rtt_baseline_ms, 0u);
  }
}

TEST(StreamSettings, ProfileRefusals) {
  // Each sits just past one bound that the accepted tables meet: a requested 640×360, fps 4 and 31
  // around 5..30, bitrate 499 and 100001 around 500..100000, quality 29 and 86 around 30..85, and
  // the size 1920×1000.
  const StreamSettings refused[] = {
      {a, 640, 360, 30, 6000, 75}, {a, 1920, 1080, 4, 6000, 75}, {a, 1920, 1080, 31, 6000, 75},
      {a, 1920, 1080, 30, 499, 75}, {a, 1920, 1080, 30, 100001, 75}, {a, 1920, 1080, 30, 6000, 29},
      {m, 1920, 1080, 30, 6000, 86}, {m, 1920, 1000, 30, 6000, 75},
  };
  for (const auto& s : refused) {
    const auto derived = derive_effective_settings(s);
    ASSERT_FALSE(derived);
    EXPECT_EQ(derived.error().sentence(), invalid_profile_sentence);
  }
}

TEST(StreamSettings, AppliedProfileTable) {
  struct Case {
    StreamSettings requested;
    StreamSettings effective;
    std::optional<std::string_view> refusal;
  };
  const StreamSettings auto_full{a, 1920, 1080, 30, 6000, 75};
  // Checks a reported effective profile against the request. Automatic may go down to 640×360, 5
  // fps, 500 kbps and quality 30, but never above the request or into another mode. A manual
  // report that lowers bitrate is refused, while one that lowers quality from 75 to 70 is
  // accepted. A shape outside the bounds, in request or report, gets the invalid-profile sentence
  // instead.
  const Case cases[] = {
      {auto_full, {a, 640, 360, 5, 500, 30}, std::nullopt},
      {auto_full, {a, 640, 360, 4, 500, 30}, invalid_profile_sentence},
      {auto_full, {a, 1920, 1080, 30, 7000, 75}, profile_out_of_bounds_sentence},
      {{m, 1920, 1080, 30, 6000, 75}, {m, 1920, 1080, 30, 5000, 75}, profile_out_of_bounds_sentence},
      {{a, 1280, 720, 30, 6000, 75}, {a, 1920, 1080, 30, 6000, 75}, profile_out_of_bounds_sentence},
      {auto_full, {m, 1280, 720, 15, 4000, 65}, profile_out_of_bounds_sentence},
      {auto_full, {a, 1280, 720, 31, 4000, 65}, invalid_profile_sentence},
      {{a, 640, 360, 30, 6000, 75}, {a, 640, 360, 30, 6000, 75}, invalid_profile_sentence},
      {{m, 1280, 720, 30, 6000, 75}, {m, 1280, 720, 30, 6000, 70}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto checked = check_applied_profile(c.requested, c.effective);
    if (c.refusal) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().sentence(), *c.refusal);
    } else {
      ASSERT_TRUE(checked);
      // On success the pair's second member is the reported profile as given.
      EXPECT_EQ(checked->second, c.effective);
    }
  }
}

TEST(StreamSettings, JsonWriterAndStrictReader) {
  const StreamSettings s{a, 1920, 1080, 30, 6000, 75};
  EXPECT_EQ(stream_settings_json(s).dump(),
            R"({"mode":"auto","width":1920,"height":1080,"fps":30,"bitrateKbps":6000,"quality":75})");
  EXPECT_EQ(read_stream_settings_text(stream_settings_json(s).dump()), s);
  // The reader also takes a six-element array in field order: mode, width, height, fps,
  // bitrateKbps, quality.
  EXPECT_EQ(read_stream_settings_text(R"(["manual",1600,900,20,3000,60])"),
            (StreamSettings{m, 1600, 900, 20, 3000, 60}));
  // The reader does not apply the profile check.
  EXPECT_EQ(read_stream_settings_text((
                R"({"quality":1,"mode":"manual","width":1,"height":2,"fps":0,"bitrateKbps":4294967295})")),
            (StreamSettings{m, 1, 2, 0, 4294967295u, 1}));

  // Refused, in order: an extra key, a missing key, quality 300, a mode in another case, a
  // repeated key, a fractional, a negative and a 2^32 width, a quoted number, arrays with five or
  // seven elements or a nested value, a bare string, and trailing text after the object.
  const char* refused[] = {
      R"({"mode":"auto","width":1920,"height":1080,"fps":30,"bitrateKbps":6000,"quality":75,"x":1})",
      R"({"mode":"auto","width":1920,"height":1080,"fps":30,"bitrateKbps":6000})",
      R"({"mode":"auto","width":1920,"height":1080,"fps":30,"bitrateKbps":6000,"quality":300})",
      R"({"mode":"Auto","width":1920,"height":1080,"fps":30,"bitrateKbps":6000,"quality":75})",
      R"({"mode":"auto","width":1920,"height":1080,"fps":30,"bitrateKbps":6000,"quality":75,"quality":75})",
      R"({"mode":"auto","width":1920.0,"height":1080,"fps":30,"bitrateKbps":6000,"quality":75})",
      R"({"mode":"auto","width":-1,"height":1080,"fps":30,"bitrateKbps":6000,"quality":75})",
      R"({"mode":"auto","width":4294967296,"height":1080,"fps":30,"bitrateKbps":6000,"quality":75})",
      R"({"mode":"auto","width":"1920","height":1080,"fps":30,"bitrateKbps":6000,"quality":75})",
      R"(["auto",1920,1080,30,6000])",
      R"(["auto",1920,1080,30,6000,75,1])",
      R"(["auto",[1920],1080,30,6000,75])",
      R"(["auto",1920,1080,30,6000,{"q":75}])",
      R"("auto")",
      R"({"mode":"auto","width":1920,"height":1080,"fps":30,"bitrateKbps":6000,"quality":75} x)",
  };
  for (const char* text : refused) {
    EXPECT_FALSE(read_stream_settings_text(text)) << text;
  }
}

}  // namespace
}  // namespace kivo::remote
