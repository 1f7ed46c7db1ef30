/*
 * Drives the header readers through their text overloads, mostly with tables that pair a header
 * fragment with the expected outputs. envelope() wraps a fragment in a full message, while cases
 * about repeated or missing parts spell out the whole text. Output variables start with stale or
 * opposite values, so that a reader which forgets to set or clear one is noticed. OutputCapture
 * collects log lines, which some tests compare and others only keep out of the test output.
 */
#include "envelope/header_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/output_capture.h"

namespace {

using Quorvane::test::OutputCapture;

// An envelope whose header block holds inner, written with the given
// prefixes for the SOAP and header namespaces ("" for none).
std::string envelope(const std::string& inner, const std::string& body = "<op/>",
                     const std::string& sp = "SOAP-ENV", const std::string& hp = "qh") {
  // Joins prefix and name: "s" and "Body" give "s:Body", an empty prefix gives plain "Body".
  auto q = [](const std::string& p, const std::string& n) { return p.empty() ? n : p + ":" + n; };
  // Without a prefix the SOAP namespace becomes the default one, so unprefixed elements inside,
  // the header fragment included, fall into it too.
  std::string decl_s = sp.empty()
                           ? " xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\""
                           : " xmlns:" + sp + "=\"http://schemas.xmlsoap.org/soap/envelope/\"";
  // The prefix is declared on the block element itself, so a fragment inside may use it but the
  // body may not. With an empty hp nothing is declared, and the block takes whatever default
  // namespace is in force.
  std::string decl_h = hp.empty() ? "" : " xmlns:" + hp + "=\"urn:quorvane:header-block:1\"";
  return "<" + q(sp, "Envelope") + decl_s + "><" + q(sp, "Header") + "><" +
         q(hp, "quorvane-header-block") + decl_h + ">" + inner + "</" +
         q(hp, "quorvane-header-block") + "></" + q(sp, "Header") + "><" + q(sp, "Body") + ">" +
         body + "</" + q(sp, "Body") + "></" + q(sp, "Envelope") + ">";
}

// The first four cases vary prefix, namespace and repetition, and the first message_id must be
// found each time. The others must give an empty id: a block that is not the first, a Header that
// is not the first, a block inside Body, and texts that are no XML. In the last case the entity's
// text "x" must not come back as the id.
TEST(HeaderReader, MessageIdOverPrefixesAndRepeats) {
  struct Case {
    std::string text;
    std::string id;
  } cases[] = {
      {envelope("<qh:message_id>op.h.1</qh:message_id>"), "op.h.1"},
      {envelope("<message_id>a</message_id>", "<op/>", "", ""), "a"},
      {envelope("<x:message_id xmlns:x=\"urn:y\">b</x:message_id>", "<op/>", "s", ""), "b"},
      {envelope("<message_id>1</message_id><message_id>2</message_id>"), "1"},
      // Only the first block counts.
      {"<E:Envelope xmlns:E=\"urn:e\"><E:Header><quorvane-header-block/>"
       "<quorvane-header-block><message_id>2</message_id></quorvane-header-block>"
       "</E:Header></E:Envelope>",
       ""},
      // Only the first Header counts.
      {"<Envelope><Header/><Header><quorvane-header-block><message_id>2"
       "</message_id></quorvane-header-block></Header></Envelope>",
       ""},
      {"<Envelope><Body><quorvane-header-block><message_id>2</message_id>"
       "</quorvane-header-block></Body></Envelope>",
       ""},
      {"not xml", ""},
      {"", ""},
      {"<!DOCTYPE Envelope [<!ENTITY e \"x\">]><Envelope><Header>"
       "<quorvane-header-block><message_id>&e;</message_id>"
       "</quorvane-header-block></Header></Envelope>",
       ""},
  };
  for (const Case& c : cases) {
    // Not compared; it takes the line that a failed parse logs.
    OutputCapture capture;
    EXPECT_EQ(c.id, getMsgIDContent(c.text)) << c.text;
  }
}

// Comparing the whole output also shows that one call parses the text just once, since a second
// parse would log a second line.
TEST(HeaderReader, ParseFailureIsLogged) {
  OutputCapture capture;
  getMsgIDContent("");
  EXPECT_EQ("*** E ***:MsgAttrHandler::setMsg: xmlParseMemory returned NULL\n", capture.text());
}

// A poll needs both a message_id and no element in the Body. Blanks, a comment, an empty Body and
// a missing Body all count as no element. Without an id the answer is no, even when the Body is
// empty, and the same holds for a text that does not parse.
TEST(HeaderReader, Poll) {
  const std::string id = "<message_id>m</message_id>";
  struct Case {
    std::string text;
    bool poll;
  } cases[] = {
      {envelope(id, ""), true},
      {envelope(id, "\n  \n"), true},  // a pretty-printed empty Body
      {envelope(id, "<!-- nothing -->"), true},
      {"<Envelope><Header><quorvane-header-block>" + id +
           "</quorvane-header-block></Header><Body/></Envelope>",
       true},
      {"<Envelope><Header><quorvane-header-block>" + id +
           "</quorvane-header-block></Header></Envelope>",
       true},
      {envelope(id, "<op/>"), false},
      {envelope("", ""), false},
      {"garbage", false},
  };
  for (const Case& c : cases) {
    OutputCapture capture;
    // Starts as the opposite of the expected value, so the check fails if the reader leaves it
    // alone.
    bool poll = !c.poll;
    EXPECT_TRUE(isItMsgID(c.text, poll));
    EXPECT_EQ(c.poll, poll) << c.text;
  }
}

TEST(HeaderReader, Async) {
  struct Case {
    const char* inner;
    bool has, async;
  } cases[] = {
      {"<async>true</async>", true, true},
      {"<async>false</async>", true, false},
      {"<async>True</async>", false, false},
      {"<async/>", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    // Both start true, so the cases that expect false show that the reader resets them.
    bool has = true, async = true;
    EXPECT_TRUE(getAsyncInfoFromHeader(envelope(c.inner), has, async));
    EXPECT_EQ(c.has, has) << c.inner;
    EXPECT_EQ(c.async, async) << c.inner;
  }
}

// The number is read up to the first character that does not fit, after leading blanks: "3x" gives
// 3 and "  7" gives 7. "-1" wraps to 4294967295, the largest 32-bit value. An empty first
// forwarder hides the path in the second one, because only the first is looked at.
TEST(HeaderReader, ForwardPathsAndHopcount) {
  struct Case {
    const char* inner;
    bool has_paths;
    std::vector<std::string> paths;
    bool has_hop;
    unsigned int hop;
  } cases[] = {
      {"<forwarder><forward_path>A</forward_path><forward_path>B</forward_path>"
       "<hopcount>3</hopcount></forwarder>",
       true,
       {"A", "B"},
       true,
       3},
      {"<forwarder><hopcount>3x</hopcount></forwarder>", false, {}, true, 3},
      {"<forwarder><hopcount/></forwarder>", false, {}, true, 0},
      {"<forwarder><hopcount>-1</hopcount></forwarder>", false, {}, true, 4294967295u},
      {"<forwarder><hopcount>  7</hopcount></forwarder>", false, {}, true, 7},
      {"<forwarder><hopcount>1</hopcount><hopcount>2</hopcount></forwarder>", false, {}, true, 1},
      {"<forwarder/><forwarder><forward_path>X</forward_path></forwarder>", false, {}, false, 99},
      {"", false, {}, false, 99},
  };
  for (const Case& c : cases) {
    bool has_paths = true, has_hop = true;
    // The stale entry must vanish even in the cases that find no path.
    std::vector<std::string> paths = {"old"};
    // The cases without a hopcount expect 99 back, which shows that the reader does not touch the
    // variable.
    unsigned int hop = 99;
    EXPECT_TRUE(getFwdInfoFromHeader(envelope(c.inner), has_paths, paths, has_hop, hop));
    EXPECT_EQ(c.has_paths, has_paths) << c.inner;
    EXPECT_EQ(c.paths, paths) << c.inner;
    EXPECT_EQ(c.has_hop, has_hop) << c.inner;
    EXPECT_EQ(c.hop, hop) << c.inner;
  }
}

TEST(HeaderReader, ReceivedPath) {
  OutputCapture capture;
  bool has = false;
  std::vector<std::string> urls;
  // Two urls in the first received_path must both be returned, in order. The time beside them and
  // the url of the second received_path must not.
  EXPECT_TRUE(getReceivedPathInfo(
      envelope("<received_path><time>2</time><url>u2</url><url>u3</url></received_path>"
               "<received_path><url>u1</url></received_path>"),
      has, urls));
  EXPECT_TRUE(has);
  EXPECT_EQ((std::vector<std::string>{"u2", "u3"}), urls);
  // One log line for each url, in the order of the list.
  EXPECT_EQ(
      "SOAPMessage::getReceivedInfo:values = u2\n"
      "SOAPMessage::getReceivedInfo:values = u3\n",
      capture.text());
  // has is still true and urls still holds two entries from the call before, so this checks that
  // both are reset.
  EXPECT_TRUE(getReceivedPathInfo(envelope(""), has, urls));
  EXPECT_FALSE(has);
  EXPECT_TRUE(urls.empty());
}

// In the third case the first ttl has no type and the second has one: the result must be 5 with an
// empty type, not the neighbour's "second". " 12ab" reads as 12, skipping the blank and stopping
// at the letter.
TEST(HeaderReader, Ttl) {
  struct Case {
    const char* inner;
    bool has;
    unsigned int ttl;
    const char* type;
  } cases[] = {
      {"<ttl type=\"second\">30</ttl>", true, 30, "second"},
      {"<ttl>30</ttl>", true, 30, ""},
      {"<ttl>5</ttl><ttl type=\"second\">6</ttl>", true, 5, ""},
      {"<ttl type=\"minute\"> 12ab</ttl>", true, 12, "minute"},
      {"", false, 77, ""},
  };
  for (const Case& c : cases) {
    bool has = !c.has;
    // 77 must survive when there is no ttl, whereas the type below is emptied in that case.
    unsigned int ttl = 77;
    std::string type = "old";
    EXPECT_TRUE(getTTLInfo(envelope(c.inner), has, ttl, type));
    EXPECT_EQ(c.has, has) << c.inner;
    EXPECT_EQ(c.ttl, ttl) << c.inner;
    EXPECT_EQ(c.type, type) << c.inner;
  }
}

TEST(HeaderReader, BackwardPath) {
  std::string bp = "old";
  // The first of two paths wins, and the escaped ampersand in the text comes back as a plain one.
  EXPECT_TRUE(getBackwardPath(envelope("<backward_path>http://a/q?x=1&amp;y=2</backward_path>"
                                       "<backward_path>B</backward_path>"),
                              bp));
  EXPECT_EQ("http://a/q?x=1&y=2", bp);
  {
    // A request that started here has none: no failure to log.
    OutputCapture capture;
    // bp still holds the URL found above, so the empty string expected next shows that the reader
    // clears it on failure.
    EXPECT_FALSE(getBackwardPath(envelope(""), bp));
    EXPECT_EQ("", bp);
    EXPECT_EQ("", capture.text());
  }
  // Begun after the inner capture has ended, so it holds only the output of the unreadable text.
  OutputCapture capture;
  EXPECT_FALSE(getBackwardPath("not an envelope", bp));
  // Searched for rather than compared whole, because the failed parse logs a line of its own ahead
  // of these two.
  EXPECT_NE(std::string::npos,
            capture.text().find("*** ERROR ***\n[/Envelope/Header/quorvane-header-block/"
                                "backward_path=?] is not exist.\n"))
      << capture.text();
}

TEST(HeaderReader, ResponseAndUndelete) {
  EXPECT_TRUE(isItResponseMessage(envelope("<response_msg>true</response_msg>")));
  // Only lower-case "true" counts.
  EXPECT_FALSE(isItResponseMessage(envelope("<response_msg>TRUE</response_msg>")));
  EXPECT_FALSE(isItResponseMessage(envelope("")));
  // undelete is the second child and has no text, so the search must go past the first child and
  // must not depend on content.
  EXPECT_TRUE(hasUndeleteTag(envelope("<ttl>1</ttl><undelete/>")));
  EXPECT_FALSE(hasUndeleteTag(envelope("<ttl>1</ttl>")));
  OutputCapture capture;
  EXPECT_FALSE(hasUndeleteTag("nonsense"));
}

TEST(HeaderReader, FinalReceiver) {
  // Three paths, so that being on the route and being its end can be told apart.
  const std::string fwd = envelope(
      "<forwarder><forward_path>A</forward_path><forward_path>B</forward_path>"
      "<forward_path>C</forward_path></forwarder>");
  EXPECT_TRUE(isItAsyncFwdFinalReceiver(fwd, {"C"}));
  EXPECT_TRUE(isItAsyncFwdFinalReceiver(fwd, {"X", "C"}));
  // A is on the route but not last, so it is not the final receiver.
  EXPECT_FALSE(isItAsyncFwdFinalReceiver(fwd, {"A"}));
  // URLs are compared as they stand; a trailing slash makes a different one.
  EXPECT_FALSE(isItAsyncFwdFinalReceiver(fwd, {"C/"}));
  // Without a forward path a received_path is enough, even with no own URLs to match.
  EXPECT_TRUE(
      isItAsyncFwdFinalReceiver(envelope("<received_path><url>u</url></received_path>"), {}));
  {
    // Straight from its client: not a final receiver, and no failure.
    OutputCapture capture;
    EXPECT_FALSE(isItAsyncFwdFinalReceiver(envelope(""), {"C"}));
    EXPECT_EQ("", capture.text());
  }
  OutputCapture capture;
  EXPECT_FALSE(isItAsyncFwdFinalReceiver("not an envelope", {"C"}));
  // The log names the received_path query, the last one tried, after the forward paths gave
  // nothing.
  EXPECT_NE(std::string::npos, capture.text().find("*** ERROR ***\n query = "
                                                   "[/Envelope/Header/quorvane-header-block/"
                                                   "received_path=?] is not found.\n"))
      << capture.text();
}

}  // namespace
