// The handshake rule over wg.exe's output, as a table.
#include <gtest/gtest.h>

#include <string>

#include "vpn/handshake.h"

namespace kivo::vpn {
namespace {

// The service key that output lines must match exactly, case included.
constexpr std::string_view key = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";
// A fixed current time in Unix seconds; every stamp below is an offset from it.
constexpr std::int64_t now = 1'704'067'200;

struct HandshakeCase {
  std::string output;
  bool recent;
};

// Builds one output line in the tool's layout: key, tab, seconds and a line feed.
std::string line(std::string_view k, std::int64_t t) {
  return std::string(k) + "\t" + std::to_string(t) + "\n";
}

TEST(Handshake, RecentOnlyWithTheServiceKeyWithin180Seconds) {
  const std::string other_key = "AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgI=";
  const std::string lower_key = "aQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";
  // Ages from 0 to 179 count. A stamp of 180 seconds or more, in the future or zero does not
  // count. Neither do a second field that is not plain decimal, a third field, or a stray byte
  // after the key. Any recent line among several is enough, and the separators may be spaces,
  // tabs, CR or a no-break space.
  const HandshakeCase cases[] = {
      {line(key, now), true},
      {line(key, now - 179), true},
      {line(key, now - 180), false},
      {line(key, now + 1), false},  // in the future
      {line(key, 0), false},        // never
      {std::string(key) + "\t1\n", false},
      {line(lower_key, now), false},                            // differs only in case
      {line(other_key, now), false},
      {std::string(key) + "\t" + std::to_string(now) + "\textra\n", false},  // three fields
      {std::string(key) + "\n", false},
      {"", false},
      {std::string(key) + " +" + std::to_string(now - 5), true},  // no line feed, leading '+'
      {std::string(key) + "\t-" + std::to_string(now - 5) + "\n", false},
      {std::string(key) + "\t" + std::to_string(now - 5) + "s\n", false},
      {std::string(key) + "\t99999999999999999999999\n", false},  // past 64 bits
      {"  " + std::string(key) + "   " + std::to_string(now - 5) + "  \r\n", true},
      {line(other_key, now) + line(key, now - 200) + line(key, now - 2), true},
      {std::string(key) + "\xC2\xA0" + std::to_string(now) + "\n", true},  // no-break space
      {std::string(key) + "\xFF\t" + std::to_string(now) + "\n", false},
  };
  // Streaming the output names the row that failed.
  for (const auto& c : cases) {
    EXPECT_EQ(has_recent_handshake(c.output, key, now), c.recent) << c.output;
  }
}

TEST(Handshake, ClockBeforeTheEpochSeesNothingRecent) {
  // At time 0 a stamp of 1 lies in the future; at time 1 the same stamp is zero seconds old and
  // counts.
  EXPECT_FALSE(has_recent_handshake(line(key, 1), key, 0));
  EXPECT_TRUE(has_recent_handshake(line(key, 1), key, 1));
}

}  // namespace
}  // namespace kivo::vpn
