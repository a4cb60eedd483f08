// One viewing of a file per session: what the owner's log gets an entry for.
#include <gtest/gtest.h>

#include <string>

#include "server/core/viewings.hpp"

namespace {

TEST(Viewings, RangesJoinARecentViewingOfTheSameSessionAndFile) {
  server::Viewings viewings;
  struct Step {
    const char* what;
    std::string key;
    bool is_range;
    double at;
    bool logged;
  };
  const Step steps[] = {
      {"the first request, a range from the end", "s1\nv/a.mp4", true, 1000, true},
      {"a seek", "s1\nv/a.mp4", true, 1010, false},
      {"a seek nine minutes later", "s1\nv/a.mp4", true, 1550, false},
      {"a whole read is a new viewing", "s1\nv/a.mp4", false, 1560, true},
      {"another session's first range", "s2\nv/a.mp4", true, 1561, true},
      {"another file", "s1\nv/b.mp4", true, 1562, true},
      {"the same file downloaded", "s1\nd/a.mp4", true, 1563, true},
      {"a range past ten minutes", "s1\nv/a.mp4", true, 1560 + 601, true},
      {"a range from a clock set back", "s1\nv/a.mp4", true, 100, true},
  };
  for (const Step& s : steps)
    EXPECT_EQ(viewings.is_new(s.key, s.is_range, s.at), s.logged) << s.what;
}

TEST(Viewings, ForgetsTheOldestPastTheBound) {
  server::Viewings viewings;
  EXPECT_TRUE(viewings.is_new("primero", true, 0));
  for (std::size_t i = 0; i < server::MAX_VIEWINGS; ++i)
    EXPECT_TRUE(viewings.is_new("k" + std::to_string(i), true, 1));
  // Forgotten: its next range logs again, which errs toward one entry too many.
  EXPECT_TRUE(viewings.is_new("primero", true, 2));
  EXPECT_FALSE(viewings.is_new("k" + std::to_string(server::MAX_VIEWINGS - 1), true, 3));
}

}  // namespace
