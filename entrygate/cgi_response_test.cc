/*
 * Compares the header with exact text and has xmllint parse both server faults, so that program
 * must be installed.
 */
#include "entrygate/cgi_response.h"

#include <string>

#include "gtest/gtest.h"
#include "testing/process.h"

namespace Quorvane {
namespace {

TEST(CgiResponse, LengthCountsEveryLineFeedTwice) {
  // The third envelope has 6 + 94 = 100 bytes and 3 line feeds, hence 103.
  struct Case {
    std::string envelope;
    const char* length;
  } cases[] = {
      {"", "0"},
      {std::string(100, 'x'), "100"},
      {"a\nb\nc\n" + std::string(94, 'x'), "103"},
      {"\n\n", "4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(makeCgiHeader(c.envelope),
              std::string("Content-Type: text/xml; charset=UTF-8\r\nContent-Length: ") + c.length +
                  "\r\nX-Content-Type-Options: nosniff\r\n");
  }
}

TEST(CgiResponse, ServerFailureFaultsAreWellFormedInternalErrors) {
  for (const std::string& fault : {makeAnswerLostFault(), makeNotHandedOverFault()}) {
    std::string code;
    // A fault that is not well-formed makes xmllint exit with non-zero.
    EXPECT_EQ(test::runCommand({"xmllint", "--xpath", "string(//faultcode)", "-"}, &code, fault), 0)
        << fault;
    // The line feed is xmllint's own, printed after the string.
    EXPECT_EQ(code, "Server.InternalError\n") << fault;
  }
}

}  // namespace
}  // namespace Quorvane
