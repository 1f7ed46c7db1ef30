/*
 * Pins down what the URL splitter returns and what it leaves in its outputs, for good and
 * malformed input alike. Tables hold the expected parts even where parsing fails, because partial
 * results are part of the contract. Single URLs come first, then lists, then the check that
 * decides whether parts can be posted to. The parser accepts some parts that this last check
 * refuses, such as an empty host or port 65536, so the two are tested apart.
 */
#include "relayhub/url_parse.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace Quorvane {
namespace {

// One input with the return value and the four outputs expected afterwards. On failure, "" and 80
// mean that the part kept its reset value, or for the port that the default was delivered.
struct UrlCase {
  const char* url;
  bool ok;
  const char* protocol;
  const char* host;
  int port;
  const char* path;
};

// The parts parseUrl leaves, right or wrong: a failed parse keeps what it
// had written before the fault.
const UrlCase kCases[] = {
    {"x://h:8080/p/q", true, "x", "h", 8080, "/p/q"},
    {"x://h/p", true, "x", "h", 80, "/p"},
    {"http://me.example/cgi-bin/entryGate", true, "http", "me.example", 80, "/cgi-bin/entryGate"},
    {"http://10.0.0.1:7/a", true, "http", "10.0.0.1", 7, "/a"},
    {"x://h", false, "x", "", 80, ""},
    {"x://h/", false, "x", "h", 80, ""},
    {"x://h:/p", true, "x", "h", 0, "/p"},
    {"x://h:8o/p", true, "x", "h", 8, "/p"},
    {"x://h:8080", false, "x", "h", 80, ""},
    {"x://h:8080/", false, "x", "h", 8080, ""},
    {"x://h:", false, "x", "h", 80, ""},
    {"No Entry", false, "", "", 80, ""},
    {"", false, "", "", 80, ""},
    {"x:", false, "x", "", 80, ""},
    {"x:/h/p", false, "x", "", 80, ""},
    {"x:/", false, "x", "", 80, ""},
    {"x://", false, "x", "", 80, ""},
    {"x:///p", true, "x", "", 80, "/p"},  // parses; isUsablePostingTarget refuses it
    // Text before a slash is dropped with it.
    {"x:ab/cd/h/p", true, "x", "h", 80, "/p"},
    // The first ":" after the slashes ends the host, even inside the path.
    {"x://h/p:q", false, "x", "h/p", 80, ""},
    {"x://h/a:1/b", true, "x", "h/a", 1, "/b"},
    // Ports read like atoi, without overflow.
    {"x://h:-5/p", true, "x", "h", -5, "/p"},
    {"x://h: 81/p", true, "x", "h", 81, "/p"},
    {"x://h:99999999999999999999/p", true, "x", "h", INT_MAX, "/p"},
    {"x://h:-99999999999999999999/p", true, "x", "h", INT_MIN, "/p"},
    {"x://h:2147483648/p", true, "x", "h", INT_MAX, "/p"},
    {"x://h:-2147483648/p", true, "x", "h", INT_MIN, "/p"},
    {"x://h:65536/p", true, "x", "h", 65536, "/p"},
    // Hostile texts are split as given; control characters stay in the parts.
    {"x://h\r\nInjected: 1/p", true, "x", "h\r\nInjected", 1, "/p"},
    {"x://h/p\r\nX: y", false, "x", "h/p\r\nX", 80, ""},
    {"x://h/p\r\nX/y", true, "x", "h", 80, "/p\r\nX/y"},
};

TEST(ParseUrlTest, TableOfCases) {
  for (const UrlCase& c : kCases) {
    SCOPED_TRACE(c.url);
    // The starting values occur in no row's expectation, so an output that parseUrl fails to reset
    // shows up even for "" and "No Entry", where no part is found.
    std::string protocol = "old", host = "old", path = "old";
    int port = -77;
    EXPECT_EQ(c.ok, parseUrl(c.url, protocol, host, port, path));
    EXPECT_EQ(c.protocol, protocol);
    EXPECT_EQ(c.host, host);
    EXPECT_EQ(c.port, port);
    EXPECT_EQ(c.path, path);
  }
}

// Covers inputs the table cannot hold: its const char* fields end at the first NUL, and very long
// texts are easier to build here.
TEST(ParseUrlTest, EmbeddedNulAndLongInput) {
  std::string protocol, host, path;
  int port = 0;
  // The explicit length of 11 keeps the NUL and what follows it; without it the string would end
  // after "h".
  std::string with_nul("x://h\0z:9/p", 11);
  EXPECT_TRUE(parseUrl(with_nul, protocol, host, port, path));
  EXPECT_EQ(std::string("h\0z", 3), host);
  EXPECT_EQ(9, port);

  // One MiB of host has to come back whole, without a length limit.
  std::string long_host(1 << 20, 'a');
  EXPECT_TRUE(parseUrl("x://" + long_host + "/p", protocol, host, port, path));
  EXPECT_EQ(long_host, host);
  // The tenth nine takes the value past 2147483648, so reading stops there and the result is
  // clamped.
  std::string digits(100000, '9');
  EXPECT_TRUE(parseUrl("x://h:" + digits + "/p", protocol, host, port, path));
  EXPECT_EQ(INT_MAX, port);
  // Two of the 100000 slashes are dropped. The next one ends an empty host at once, and the path
  // keeps all 99998 that remain.
  std::string slashes(100000, '/');
  EXPECT_TRUE(parseUrl("x:" + slashes, protocol, host, port, path));
  EXPECT_EQ("", host);
  EXPECT_EQ(std::string(99998, '/'), path);
}

// The lists start with an entry each, so the test shows that they are emptied even when there is
// no URL to parse.
TEST(ParseUrlListTest, EmptyListClearsOutputs) {
  std::vector<std::string> protocols = {"a"}, hosts = {"b"}, paths = {"c"};
  std::vector<int> ports = {1};
  EXPECT_TRUE(parseUrlList({}, protocols, hosts, ports, paths));
  EXPECT_TRUE(protocols.empty());
  EXPECT_TRUE(hosts.empty());
  EXPECT_TRUE(ports.empty());
  EXPECT_TRUE(paths.empty());
}

// The three URLs cover a written port, the default, and a colon without digits, which gives 8080,
// 80 and 0 at matching indexes.
TEST(ParseUrlListTest, AllWellFormedInOrder) {
  std::vector<std::string> protocols, hosts, paths;
  std::vector<int> ports;
  EXPECT_TRUE(
      parseUrlList({"x://h:8080/p/q", "y://g/r", "z://f:/s"}, protocols, hosts, ports, paths));
  EXPECT_EQ((std::vector<std::string>{"x", "y", "z"}), protocols);
  EXPECT_EQ((std::vector<std::string>{"h", "g", "f"}), hosts);
  EXPECT_EQ((std::vector<int>{8080, 80, 0}), ports);
  EXPECT_EQ((std::vector<std::string>{"/p/q", "/r", "/s"}), paths);
}

// Each case holds a malformed URL, so the call has to return false, and the lists show how far it
// got. Their lengths may differ: a port of 80 is stored before the host is known, while a written
// port is stored after it.
TEST(ParseUrlListTest, StopsAtFirstMalformedKeepingPartsFound) {
  struct ListCase {
    std::vector<std::string> urls;
    std::vector<std::string> protocols, hosts;
    std::vector<int> ports;
    std::vector<std::string> paths;
  };
  const ListCase cases[] = {
      // The second has no path: its protocol and port 80, no host, no path.
      {{"x://h:8080/p", "x://h"}, {"x", "x"}, {"h"}, {8080, 80}, {"/p"}},
      // A port is given: the host is found, the port is not.
      {{"x://a/p", "x://h:81"}, {"x", "x"}, {"a", "h"}, {80}, {"/p"}},
      // Nothing after the first malformed one is looked at.
      {{"No Entry", "x://h/p"}, {}, {}, {}, {}},
      {{"x://a/p", "x://h:81/", "x://b/q"}, {"x", "x"}, {"a", "h"}, {80, 81}, {"/p"}},
  };
  for (const ListCase& c : cases) {
    // Names a failing case by its last URL, which differs from case to case.
    SCOPED_TRACE(c.urls.back());
    std::vector<std::string> protocols, hosts, paths;
    std::vector<int> ports;
    EXPECT_FALSE(parseUrlList(c.urls, protocols, hosts, ports, paths));
    EXPECT_EQ(c.protocols, protocols);
    EXPECT_EQ(c.hosts, hosts);
    EXPECT_EQ(c.ports, ports);
    EXPECT_EQ(c.paths, paths);
  }
}

// Host, port and path are spoiled one at a time, so each refusal has a single cause. A query in
// the path is accepted, since "?" and "=" are neither blanks nor control characters.
TEST(PostingTargetTest, RefusesWhatCannotBePostedTo) {
  struct TargetCase {
    std::string host;
    long long port;
    std::string path;
    bool usable;
  };
  // Ports are tried on both sides of the limits: 1 and 65535 pass, 0 and 65536 do not. INT_MAX is
  // what parseUrl yields for an overlong port. The host with a NUL needs its length given, or it
  // would be plain "h" and pass.
  const TargetCase cases[] = {
      {"h", 80, "/p", true},
      {"127.0.0.1", 1, "/p", true},
      {"h", 65535, "/cgi-bin/entryGate?x=1", true},
      {"h", 0, "/p", false},
      {"h", -1, "/p", false},
      {"h", 65536, "/p", false},
      {"h", INT_MAX, "/p", false},
      {"", 80, "/p", false},
      {"h", 80, "", false},
      {"h h", 80, "/p", false},
      {"h", 80, "/p q", false},
      {"h", 80, "/p\r\nX-Injected: 1", false},
      {"h\n", 80, "/p", false},
      {"h", 80, "/p\t", false},
      {std::string("h\0", 2), 80, "/p", false},
      {"h", 80, "/p\x7f", false},
  };
  for (const TargetCase& c : cases) {
    SCOPED_TRACE(c.host + " " + std::to_string(c.port) + " " + c.path);
    EXPECT_EQ(c.usable, isUsablePostingTarget(c.host, c.port, c.path));
  }
}

}  // namespace
}  // namespace Quorvane
