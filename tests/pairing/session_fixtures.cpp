/*
 * Merges one first reply into an empty session; a refusal fails the test, yet the session is still
 * returned.
 */
#include "session_fixtures.h"

#include <gtest/gtest.h>

#include "pairing/session_merge.h"

namespace kivo::pairing::test {

PairingSession merged_session(RemoteStatus first, std::string_view edition) {
  PairingSession session;
  const auto merged = merge_session_reply(session, std::move(first), edition);
  EXPECT_TRUE(merged.has_value()) << merged.error().sentence();
  return session;
}

}  // namespace kivo::pairing::test
