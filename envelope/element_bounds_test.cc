/*
 * Checks withinElementBounds with generated envelopes, at each of the two bounds and one past it.
 * A table covers the counting rules and the markup whose content is skipped, and a second test
 * feeds very large or malformed tags. The numbers 256 and 64 are written out here rather than
 * taken from the constants, so changing a bound makes cases fail until the table follows.
 */
#include "envelope/element_bounds.h"

#include <gtest/gtest.h>

#include <string>

namespace Quorvane {
namespace {

// A start tag <e .../> with n attributes a0.. and m declarations xmlns:p0..
std::string element(size_t n, size_t m, const std::string& quote = "\"") {
  // element(2, 1) gives <e a0="v" a1="v" xmlns:p0="urn:0"/>. The running index keeps the names
  // distinct, so the tag stays well-formed at any size.
  std::string tag = "<e";
  for (size_t i = 0; i < n; ++i) tag += " a" + std::to_string(i) + "=" + quote + "v" + quote;
  for (size_t i = 0; i < m; ++i) {
    tag += " xmlns:p" + std::to_string(i) + "=" + quote + "urn:" + std::to_string(i) + quote;
  }
  return tag + "/>";
}

std::string repeat(const std::string& text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

// The one declaration here sits on the Envelope tag and does not add to the counts of the elements
// in body.
std::string envelope(const std::string& body) {
  return "<?xml version=\"1.0\"?><S:Envelope xmlns:S=\"urn:s\"><S:Body>" + body +
         "</S:Body></S:Envelope>";
}

TEST(ElementBoundsTest, CountsPerElement) {
  // The default namespace case uses substr(2) to drop the leading "<e" from element(0, 64) and
  // puts its own xmlns in front, which makes 65 declarations on one tag.
  const struct {
    const char* name;
    std::string text;
    bool within;
  } cases[] = {
      {"at the attribute bound", envelope(element(256, 0)), true},
      {"one attribute over", envelope(element(257, 0)), false},
      {"single quotes", envelope(element(257, 0, "'")), false},
      {"at the declaration bound", envelope(element(0, 64)), true},
      {"one declaration over", envelope(element(0, 65)), false},
      {"declarations are not attributes", envelope(element(256, 64)), true},
      {"default namespace counts", envelope("<e xmlns=\"u\"" + element(0, 64).substr(2)), false},
      {"the bound is per element", envelope(element(200, 60) + element(200, 60)), true},
      {"blanks around '='", envelope("<e" + repeat("\n a = 'x'", 257) + ">x</e>"), false},
      // Markup-like text inside values, comments, CDATA and instructions is
      // not counted.
      {"'>' inside a value", envelope("<e a=\"1>2\" b='/>'/>"), true},
      {"comment", envelope("<!--" + element(1000, 100) + "-->"), true},
      {"cdata", envelope("<![CDATA[" + element(1000, 100) + "]]>"), true},
      {"instruction", envelope("<?pi " + element(1000, 100) + "?>"), true},
      {"end tags and text", envelope("<a>x &gt; y</a></b>"), true},
      {"empty", "", true},
      {"cut off inside a tag", "<e a='1' b", true},
      {"cut off after '<'", "<", true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.within, withinElementBounds(c.text)) << c.name;
}

TEST(ElementBoundsTest, HostileSizesAreRefused) {
  // The shapes that made one parse take seconds, each under 1 MB.
  EXPECT_FALSE(withinElementBounds(envelope(element(100000, 0))));
  EXPECT_FALSE(withinElementBounds(envelope(element(0, 30000))));
  // Unquoted garbage keeps the scan moving.
  EXPECT_FALSE(withinElementBounds("<e" + repeat(" =", 300)));
  // A name without a value still counts as an attribute, so the 257th of these 300 ends the scan.
  EXPECT_FALSE(withinElementBounds("<e" + repeat(" a", 300) + ">"));
}

}  // namespace
}  // namespace Quorvane
