#include "core/keeperclient/cache_text.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace Quorvane {
namespace keeper {
namespace {

using Values = std::vector<std::string>;

TEST(CacheTextTest, SplitAnswerSkipsEmptyRunsAndKeepsOrder) {
  struct Case {
    const char* answer;
    Values want;
  } cases[] = {
      {"a!!b", {"a", "b"}}, {"!!!", {}},           {"", {}},
      {"x", {"x"}},         {"!a!b!", {"a", "b"}}, {"/var/log/", {"/var/log/"}},
  };
  for (const Case& c : cases) {
    Values got;
    splitAnswer(c.answer, &got);
    EXPECT_EQ(c.want, got) << c.answer;
  }
}

TEST(CacheTextTest, FirstExactlyMatchingPairAnswers) {
  const std::string text =
      "|/server_conf/log/path=?|/var/log/|q2|a!b|/server_conf/log/path=?|/other/";
  struct Case {
    const char* query;
    bool found;
    Values want;
  } cases[] = {
      {"/server_conf/log/path=?", true, {"/var/log/"}},  // the first entry wins
      {"server_conf/log/path=?", false, {}},             // exact text only
      {"q2", true, {"a", "b"}},
      {"/var/log/", false, {}},  // answers are no queries
      {"q", false, {}},
  };
  for (const Case& c : cases) {
    Values got;
    EXPECT_EQ(c.found, findCachedAnswer(text, c.query, &got)) << c.query;
    EXPECT_EQ(c.want, got) << c.query;
  }
}

TEST(CacheTextTest, UnpairedTextIsReadPairwiseFromTheStart) {
  // An entry stored with an empty answer shifts every later pair.
  const std::string text = "|q1||q2|a2|q3|a3";
  Values got;
  EXPECT_FALSE(findCachedAnswer(text, "q2", &got));
  EXPECT_TRUE(findCachedAnswer(text, "a2", &got));
  EXPECT_EQ(Values({"q3"}), got);
  // A last query without answer token is not a match.
  got.clear();
  EXPECT_FALSE(findCachedAnswer("|q1|a1|q2", "q2", &got));
  EXPECT_TRUE(got.empty());
}

TEST(CacheTextTest, CacheTextStopsAtNulAndAtTheSize) {
  char buf[8] = {'|', 'q', '|', 'a', '\0', 'z', 'z', 'z'};
  EXPECT_EQ("|q|a", cacheTextOf(buf, sizeof buf));
  char full[4] = {'a', 'b', 'c', 'd'};  // no NUL: never read past the size
  EXPECT_EQ("abcd", cacheTextOf(full, sizeof full));
  EXPECT_EQ("", cacheTextOf(nullptr, 10));
}

}  // namespace
}  // namespace keeper
}  // namespace Quorvane
