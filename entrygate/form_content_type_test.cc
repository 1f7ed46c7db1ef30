/*
 * Runs isFormContentType over a table of header values and prints the offending value when an
 * answer differs.
 */
#include "entrygate/form_content_type.h"

#include "gtest/gtest.h"

namespace Quorvane {
namespace {

TEST(FormContentType, BrowserFormTypesAreKnownInAnyCaseAndWithParameters) {
  // Blanks may stand before the type or before the semicolon. "text/plainer" is refused because
  // the whole type must match, not a prefix, and ";" leaves an empty type.
  struct Case {
    const char* content_type;
    bool form;
  } cases[] = {
      {"application/x-www-form-urlencoded", true},
      {"Application/X-WWW-Form-Urlencoded; charset=UTF-8", true},
      {"multipart/form-data; boundary=----x", true},
      {" MULTIPART/FORM-DATA ;boundary=y", true},
      {"text/plain", true},
      {"text/plain;charset=UTF-8", true},
      {"TEXT/PLAIN ; charset=\"utf-8\"", true},
      {"text/xml; charset=UTF-8", false},
      {"application/soap+xml; charset=UTF-8", false},
      {"text/plainer", false},
      {"application/xml", false},
      {"", false},
      {";", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isFormContentType(c.content_type), c.form) << c.content_type;
  }
}

}  // namespace
}  // namespace Quorvane
