/*
 * Exercises the URL comparison with tables of spellings and near misses, then the single parts
 * that normaliseServerUrl returns. Most cases are settled by text alone; those with a different
 * host but the same scheme, port and path go on to the machine's address lookup, so they depend on
 * loopback addresses and localhost resolving as usual.
 */
#include "procshared/ownurls/server_url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Quorvane {
namespace {

const char kOwn[] = "http://relay.example:8080/cgi-bin/entryGate";

struct SpellingCase {
  const char* url;
  bool own;
};

// Spellings of kOwn, and near misses that name another server or program.
const SpellingCase kSpellings[] = {
    {"http://relay.example:8080/cgi-bin/entryGate", true},
    {"HTTP://Relay.EXAMPLE:8080/cgi-bin/entryGate", true},
    {"http://relay.example:08080/cgi-bin/entryGate", true},
    {"http://relay.example:8080/cgi-bin/entryGate?x=1", true},
    {"http://relay.example:8080/cgi-bin/entryGate#top", true},
    {"http://127.0.0.1:8080/cgi-bin/entryGate", true},
    {"http://127.1.2.3:8080/cgi-bin/entryGate", true},
    {"http://localhost:8080/cgi-bin/entryGate", true},
    {"http://[::1]:8080/cgi-bin/entryGate", true},
    {"http://relay.example:8081/cgi-bin/entryGate", false},
    {"http://relay.example/cgi-bin/entryGate", false},
    {"http://relay.example:8080/cgi-bin/EntryGate", false},
    {"https://relay.example:8080/cgi-bin/entryGate", false},
    {"http://192.0.2.1:8080/cgi-bin/entryGate", false},
    {"http://other.invalid:8080/cgi-bin/entryGate", false},
    {"http://:8080/cgi-bin/entryGate", false},
    {"http://relay.example:80x/cgi-bin/entryGate", false},
    {"http://relay.example:0/cgi-bin/entryGate", false},
    {"relay.example:8080/cgi-bin/entryGate", false},
    {"", false},
};

// "08080" matches because ports are compared as numbers, while "EntryGate" does not because the
// path keeps its case. The rows with port "80x", port 0, no host or no scheme fail in
// normalisation, before any comparison.
TEST(ServerUrl, SpellingsOfTheOwnUrlAreRecognised) {
  for (const SpellingCase& c : kSpellings) {
    EXPECT_EQ(c.own, isOwnServerUrl(c.url, {kOwn})) << c.url;
  }
}

TEST(ServerUrl, DefaultPortInAnySpelling) {
  const std::vector<std::string> own = {"http://relay.example/cgi-bin/entryGate"};
  for (const char* url :
       {"http://relay.example:80/cgi-bin/entryGate", "http://relay.example:0080/cgi-bin/entryGate",
        "http://RELAY.example/cgi-bin/entryGate"}) {
    EXPECT_TRUE(isOwnServerUrl(url, own)) << url;
  }
  // The default port follows the scheme, so 443 equals an unwritten port only for https.
  EXPECT_TRUE(isOwnServerUrl("https://h:443/p", {"https://h/p"}));
  EXPECT_FALSE(isOwnServerUrl("http://relay.example:8080/cgi-bin/entryGate", own));
}

TEST(ServerUrl, AnyOfSeveralOwnUrlsCounts) {
  const std::vector<std::string> own = {"http://a.example/g", "http://b.example/g"};
  EXPECT_TRUE(isOwnServerUrl("http://B.example:80/g", own));
  // Scheme, port and path match, so this reaches the host lookup; names under .invalid are
  // reserved never to resolve.
  EXPECT_FALSE(isOwnServerUrl("http://c.invalid/g", own));
  EXPECT_FALSE(isOwnServerUrl("http://a.example/g", {}));
}

TEST(ServerUrl, NormalisedParts) {
  ServerUrl url;
  // The authority ends at "?", so the path is empty and becomes "/"; "0080" is read as 80.
  ASSERT_TRUE(normaliseServerUrl("HTTP://[::1]:0080?q", &url));
  EXPECT_EQ("http", url.scheme);
  EXPECT_EQ("[::1]", url.host);
  EXPECT_EQ(80, url.port);
  EXPECT_EQ("/", url.path);
  EXPECT_FALSE(normaliseServerUrl("http://[::1/p", &url));
  // Short enough to pass the length check, so the range check must refuse it; the "-1" below
  // already fails as a non-digit.
  EXPECT_FALSE(normaliseServerUrl("http://h:65536/p", &url));
  EXPECT_FALSE(normaliseServerUrl("http://h:-1/p", &url));
}

}  // namespace
}  // namespace Quorvane
