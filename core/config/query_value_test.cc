/*
 * Pins which texts may be spliced into a query path: ordinary names pass, empty text and separator
 * characters do not.
 */
#include "core/config/query_value.h"

#include <gtest/gtest.h>

#include <string>

namespace Quorvane {
namespace {

TEST(QueryValue, PlainAndUnsafeTexts) {
  for (const char* text : {"getQuote", "urn:example:ops", "a b", "x.y-z_1", "h\xc3\xa9"}) {
    EXPECT_TRUE(isPlainQueryValue(text)) << text;
  }
  for (const char* text : {"", "a'b", "a,b=1", "a=b", "?", "a|CMD=RELOAD_XML", "a!b", "a/b"}) {
    EXPECT_FALSE(isPlainQueryValue(text)) << text;
  }
  // The explicit length keeps the embedded NUL; as a plain literal the text would end after "a"
  // and pass.
  EXPECT_FALSE(isPlainQueryValue(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace Quorvane
