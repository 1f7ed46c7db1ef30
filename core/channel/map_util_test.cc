/*
 * Parses short texts, writes them back with toString() and compares both the result and the error
 * stream. A table covers the parsing rules; single tests cover direct insertion, indexing and the
 * dump.
 */
#include "core/channel/map_util.h"

#include <gtest/gtest.h>

#include "testing/output_capture.h"

namespace Quorvane {
namespace {

// Spelled out instead of built from kWarningPrefix, so a changed prefix makes these tests fail.
const char kNoValue[] = "*** W ***:MapUtil::insertMap: no value\n";

// One parse into a fresh map: the two separator sets, the input, and what must come out as text
// and as log.
struct ParseCase {
  const char* items;
  const char* pairs;
  const char* text;
  const char* written;  // toString() after parsing
  const char* log;      // what parsing writes to the error stream
};

TEST(MapUtilTest, ParsesAndWritesBack) {
  const std::string no_value(kNoValue);
  const ParseCase cases[] = {
      {":", "=", "a=1:b=2", "a=1:b=2", ""},
      {":", "=", "::a=1::", "a=1", ""},
      {":", "=", "a=1:a=2", "a=1", ""},
      {":", "=", "a=1=2", "a=1=2", ""},
      {":", "=", "a==1", "a=1", ""},
      {":", "=", "a", "a", kNoValue},
      {":", "=", "a=", "a", kNoValue},
      {":", "=", "=", "", "no key\n"},
      {":", "=", "==:b=2", "b=2", "no key\n"},
      {":", "=", "", "", ""},
      {":", "=", "RESULT=SUCCESS:CHNL_TYPE=UNIX_SOCKET", "CHNL_TYPE=UNIX_SOCKET:RESULT=SUCCESS",
       ""},
      {"|", "=", "CMD=SEARCH|QUERY=/a/b=?", "CMD=SEARCH|QUERY=/a/b=?", ""},
      // Several characters: each separates, the whole text is written.
      {":;", "=#", "b#2;a=1", "a=#1:;b=#2", ""},
      {":", "=", "a=1:b", "a=1:b", kNoValue},
  };
  for (const ParseCase& c : cases) {
    // Made anew for each case, so the log holds the lines of this case alone.
    test::OutputCapture capture;
    MapUtil map(c.items, c.pairs);
    map.insertItem(c.text);
    EXPECT_EQ(c.written, map.toString()) << c.text;
    EXPECT_EQ(c.log, capture.text()) << c.text;
  }
}

TEST(MapUtilTest, KeysInByteOrderAndFirstValueWins) {
  MapUtil map(":", "=");
  map.insert("RESULT", "SUCCESS");
  map.insert("CHNL_TYPE", "UNIX_SOCKET");
  // Takes the overload for pairs, which must keep the same rule: the later FAILURE is dropped.
  map.insert(std::make_pair(std::string("RESULT"), std::string("FAILURE")));
  EXPECT_EQ("CHNL_TYPE=UNIX_SOCKET:RESULT=SUCCESS", map.toString());

  MapUtil order(":", "=");
  order.insert("a", "1");
  order.insert("Z", "2");
  order.insert("ab", "3");
  order.insert("\xc3\xa9", "4");  // high bytes sort after ASCII
  // Upper case sorts before lower case (Z is 0x5A, a is 0x61), and "a" before the longer "ab".
  EXPECT_EQ("Z=2:a=1:ab=3:\xc3\xa9=4", order.toString());
}

TEST(MapUtilTest, IndexingInsertsMissingKey) {
  MapUtil map(":", "=");
  map.insert("CMD", "OPEN");
  EXPECT_FALSE(map.exists("WAIT"));
  // This lookup itself creates the key, which the next check relies on.
  EXPECT_EQ("", map["WAIT"]);
  EXPECT_TRUE(map.exists("WAIT"));
  EXPECT_EQ("OPEN", map["CMD"]);
  // The key created by the lookup has no value and is written bare, without "=".
  EXPECT_EQ("CMD=OPEN:WAIT", map.toString());
}

TEST(MapUtilTest, EmptyKeyAndValueAddNothingToText) {
  MapUtil map(":", "=");
  // The empty key sorts first and writes nothing, so the text is still empty when "b" comes and no
  // leading ":" appears.
  map.insert("", "");
  map.insert("b", "2");
  EXPECT_EQ("b=2", map.toString());
}

TEST(MapUtilTest, SpyDumpsEntries) {
  test::OutputCapture capture;
  MapUtil map(":", "=");
  // Given in reverse to show that the dump follows key order.
  map.insertItem("b=2:a=1");
  map.spy();
  EXPECT_EQ(
      "### MapUtil::spy() ###\n"
      " [KEY]:[VALUE]\n"
      " -------------\n"
      " [a]:[1]\n"
      " [b]:[2]\n"
      "######################\n",
      capture.text());
}

}  // namespace
}  // namespace Quorvane
