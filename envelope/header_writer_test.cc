#include "envelope/header_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "envelope/header_reader.h"
#include "envelope/local_host.h"
#include "testing/output_capture.h"
#include "testing/process.h"

namespace {

using Quorvane::test::OutputCapture;
using Quorvane::test::wellFormedByXmllint;

const std::string kDecl = "<?xml version=\"1.0\"?>\n";
const std::string kSoap = "http://schemas.xmlsoap.org/soap/envelope/";
// Built from kSoap, so it must stay below it: constants in one file are initialised in the order
// they are written.
const std::string kOpen = "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"" + kSoap + "\">";
// The prefix qh differs from the quorvane-header the writers use for a block of their own. The
// expected text therefore shows whether an element went into the existing block or into a new one.
const std::string kBlockOpen =
    "<qh:quorvane-header-block xmlns:qh=\"urn:quorvane:header-block:1\">";
const std::string kBlockClose = "</qh:quorvane-header-block>";
const std::string kBody = "<SOAP-ENV:Body><m:op xmlns:m=\"urn:m\"/></SOAP-ENV:Body>";
const std::string kClose = "</SOAP-ENV:Envelope>";

// A request whose Header holds exactly the block with inner.
std::string request(const std::string& inner) {
  return kOpen + "<SOAP-ENV:Header>" + kBlockOpen + inner + kBlockClose + "</SOAP-ENV:Header>" +
         kBody + kClose;
}
// Inputs carry neither declaration nor final newline, so even an edit that changed nothing else
// would show up as a difference from the untouched text.
std::string serialized(const std::string& root) { return kDecl + root + "\n"; }

// Covers both results of one call, the receipt that is returned and the request that is changed,
// which must carry the same id.
TEST(AttachMsgID, GivesIdAndReceipt) {
  // The host part depends on the machine, so the expected id is built with the same function the
  // writer uses.
  const std::string host = getLocalhostName();
  const std::string id = "op." + host + ".42";
  std::string req = request("<qh:async>true</qh:async>");
  std::string receipt = attachMsgID(req, "42", "op");
  EXPECT_EQ(kDecl + "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"" + kSoap +
                "\" encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
                "<SOAP-ENV:Header><quorvane-header:quorvane-header-block "
                "xmlns:quorvane-header=\"urn:quorvane:header-block:1\">"
                "<quorvane-header:message_id>" +
                id +
                "</quorvane-header:message_id></quorvane-header:quorvane-header-block>"
                "</SOAP-ENV:Header><SOAP-ENV:Body/></SOAP-ENV:Envelope>\n",
            receipt);
  // Here the id is appended: it stands after async and takes the block's own prefix qh. The
  // writers that go through the editor put new elements in front instead.
  EXPECT_EQ(
      serialized(request("<qh:async>true</qh:async><qh:message_id>" + id + "</qh:message_id>")),
      req);
  EXPECT_TRUE(wellFormedByXmllint(receipt));
  EXPECT_TRUE(wellFormedByXmllint(req));
  EXPECT_EQ(id, getMsgIDContent(req));
}

TEST(AttachMsgID, KeepsExistingIdAndAnswersItsReceiptEscaped) {
  struct Case {
    const char* given;  // as it stands in the request
    const char* id;     // as the readers see it
  } cases[] = {
      {"given", "given"},
      // Escaped markup with a script stays text in the receipt.
      {"&lt;html xmlns=\"http://www.w3.org/1999/xhtml\"&gt;&lt;script&gt;alert(1)&lt;/script&gt;"
       "&lt;/html&gt;",
       "<html xmlns=\"http://www.w3.org/1999/xhtml\"><script>alert(1)</script></html>"},
      {"a&amp;b", "a&b"},
  };
  for (const Case& c : cases) {
    std::string req = request(std::string("<qh:message_id>") + c.given + "</qh:message_id>");
    const std::string before = req;
    const std::string receipt = attachMsgID(req, "1", "op");
    EXPECT_EQ(before, req);
    EXPECT_TRUE(wellFormedByXmllint(receipt)) << receipt;
    EXPECT_EQ(c.id, getMsgIDContent(receipt)) << receipt;
    EXPECT_EQ(std::string::npos, receipt.find("<script")) << receipt;
    EXPECT_EQ(0u, receipt.find(kDecl + "<SOAP-ENV:Envelope")) << receipt;
  }
}

// The block must be found by name, not by position: in one row it is the second entry of the
// Header, in the other the Body stands before the Header.
TEST(AttachMsgID, FindsBlockByName) {
  const std::string id = "op." + getLocalhostName() + ".7";
  struct Case {
    std::string text;
  } cases[] = {
      // Another header entry before the block.
      {kOpen + "<SOAP-ENV:Header><o:x xmlns:o=\"urn:o\"/>" + kBlockOpen + kBlockClose +
       "</SOAP-ENV:Header>" + kBody + kClose},
      // The Body first.
      {kOpen + kBody + "<SOAP-ENV:Header>" + kBlockOpen + kBlockClose + "</SOAP-ENV:Header>" +
       kClose},
  };
  for (Case& c : cases) {
    std::string receipt = attachMsgID(c.text, "7", "op");
    // The same id has to be in the receipt and in the stored request, where the readers look for
    // it.
    EXPECT_NE(std::string::npos, receipt.find(id));
    EXPECT_EQ(id, getMsgIDContent(c.text)) << c.text;
  }
}

TEST(AttachMsgID, FillsEmptyMessageId) {
  // An empty message_id is what the readers find: it must carry the id the
  // receipt names, or the answer could never be matched to the poll.
  const std::string id = "op." + getLocalhostName() + ".9";
  std::string req = request("<qh:message_id/><qh:async>true</qh:async>");
  std::string receipt = attachMsgID(req, "9", "op");
  // The brackets around the id make sure that it is the whole text of an element and not part of a
  // longer one.
  EXPECT_NE(std::string::npos, receipt.find(">" + id + "<"));
  // The empty element is filled where it stands, in front of async, and no second message_id is
  // added.
  EXPECT_EQ(
      serialized(request("<qh:message_id>" + id + "</qh:message_id><qh:async>true</qh:async>")),
      req);
  EXPECT_EQ(id, getMsgIDContent(req));
}

// Each row stops at a different point, in the order of the checks, or shows another way to fail
// the same one. Text that does not parse logs two lines, one from the look for an existing id and
// one from the writer's own parse. An Envelope without the SOAP namespace is refused although its
// name is right, and an empty Envelope is told apart from one that merely has no block.
TEST(AttachMsgID, Failures) {
  struct Case {
    std::string text;
    std::string line;
  } cases[] = {
      {"not xml",
       "*** E ***:MsgAttrHandler::setMsg: xmlParseMemory returned NULL\n"
       "attachMsgID: parsing soapMsg = [not xml] failed.\n"},
      {"<SOAP-ENV:Foo xmlns:SOAP-ENV=\"" + kSoap + "\"><a/></SOAP-ENV:Foo>",
       "attachMsgID: wrong document type\n"},
      {"<Envelope><Header/></Envelope>", "attachMsgID: wrong namespace of Envelope\n"},
      {"<Envelope xmlns=\"urn:other\"><Header/></Envelope>",
       "attachMsgID: wrong namespace of Envelope\n"},
      {kOpen + kClose, "node1->xmlChildrenNode == NULL\n"},
      {kOpen + kBody + kClose, "attachMsgID: quorvane-header-block not found\n"},
      {kOpen + "<SOAP-ENV:Header><o:x xmlns:o=\"urn:o\"/></SOAP-ENV:Header>" + kBody + kClose,
       "attachMsgID: quorvane-header-block not found\n"},
  };
  for (Case& c : cases) {
    // Every failure must leave the request exactly as it came in.
    const std::string before = c.text;
    OutputCapture capture;
    EXPECT_EQ("", attachMsgID(c.text, "1", "op"));
    EXPECT_EQ(before, c.text);
    EXPECT_EQ(c.line, capture.text());
  }
}

TEST(AttachOrUpdateMsgID, CreatesHeaderInRootNamespace) {
  // The root declares another namespace first: the Header still takes the
  // root's own.
  std::string answer = "<S:Envelope xmlns:o=\"urn:o\" xmlns:S=\"" + kSoap +
                       "\"><S:Body><o:r/></S:Body></S:Envelope>";
  // Taking the first declared namespace would give o:Header, which is no SOAP header.
  EXPECT_EQ("id1", attachOrUpdateMsgID(answer, "id1"));
  EXPECT_EQ(serialized("<S:Envelope xmlns:o=\"urn:o\" xmlns:S=\"" + kSoap +
                       "\"><S:Header><quorvane-header:quorvane-header-block "
                       "xmlns:quorvane-header=\"urn:quorvane:header-block:1\">"
                       "<quorvane-header:message_id>id1</quorvane-header:message_id>"
                       "</quorvane-header:quorvane-header-block></S:Header>"
                       "<S:Body><o:r/></S:Body></S:Envelope>"),
            answer);
}

// The existing block has no id, yet the id does not go into it: a new block is put in front, so
// that the first block in the Header is the one with the id.
TEST(AttachOrUpdateMsgID, NewBlockInFrontAndExistingIdKept) {
  std::string answer = request("<qh:ttl>3</qh:ttl>");
  EXPECT_EQ("id2", attachOrUpdateMsgID(answer, "id2"));
  EXPECT_EQ(serialized(kOpen +
                       "<SOAP-ENV:Header><quorvane-header:quorvane-header-block "
                       "xmlns:quorvane-header=\"urn:quorvane:header-block:1\">"
                       "<quorvane-header:message_id>id2</quorvane-header:message_id>"
                       "</quorvane-header:quorvane-header-block>" +
                       kBlockOpen + "<qh:ttl>3</qh:ttl>" + kBlockClose + "</SOAP-ENV:Header>" +
                       kBody + kClose),
            answer);
  EXPECT_EQ("id2", getMsgIDContent(answer));

  std::string with_id = request("<qh:message_id>x</qh:message_id>");
  const std::string before = with_id;
  // The return value is the id passed in, while the answer keeps its own "x"; the unchanged text
  // is what shows that nothing was attached.
  EXPECT_EQ("id3", attachOrUpdateMsgID(with_id, "id3"));
  EXPECT_EQ(before, with_id);

  // Unparsable text still gives the id back and stays as it is. The capture only keeps the parse
  // error out of the test output.
  std::string bad = "<<";
  OutputCapture capture;
  EXPECT_EQ("id4", attachOrUpdateMsgID(bad, "id4"));
  EXPECT_EQ("<<", bad);
}

// A is attached first, the second path goes in front of it and response_msg in front of both. The
// url is decoded when read and escaped once when written, so &amp; does not turn into &amp;amp;.
TEST(AttachBackwardPathToResponse, ReverseOrderAndResponseFlag) {
  std::string req = request(
      "<qh:backward_path>A</qh:backward_path>"
      "<qh:backward_path>http://b/c?x=1&amp;y=2</qh:backward_path>");
  std::string answer = request("<qh:message_id>m</qh:message_id>");
  OutputCapture capture;
  EXPECT_TRUE(attachBackwardPathToResponse(answer, req));
  EXPECT_EQ(serialized(request("<qh:response_msg>true</qh:response_msg>"
                               "<qh:backward_path>http://b/c?x=1&amp;y=2</qh:backward_path>"
                               "<qh:backward_path>A</qh:backward_path>"
                               "<qh:message_id>m</qh:message_id>")),
            answer);
  std::string bp;
  // The first path of the answer is the last one of the request.
  EXPECT_TRUE(getBackwardPath(answer, bp));
  EXPECT_EQ("http://b/c?x=1&y=2", bp);
  EXPECT_TRUE(isItResponseMessage(answer));
}

TEST(AttachBackwardPathToResponse, AlreadyThereOrNothingToCopy) {
  std::string answer = request("<qh:backward_path>Z</qh:backward_path>");
  const std::string before = answer;
  {
    OutputCapture capture;
    EXPECT_TRUE(attachBackwardPathToResponse(answer, request("")));
    EXPECT_EQ(before, answer);
    EXPECT_EQ("Response Message already has <backward_path>.\n", capture.text());
  }
  std::string plain = request("");
  const std::string plain_before = plain;
  OutputCapture capture;
  EXPECT_FALSE(attachBackwardPathToResponse(plain, request("")));
  EXPECT_EQ(plain_before, plain);
  const std::string nf =
      "*** ERROR ***\n query = [/Envelope/Header/quorvane-header-block/"
      "backward_path=??] is not found.\n";
  EXPECT_EQ(nf + "Request Message has no <backward_path>.\n", capture.text());
}

TEST(AttachTTLToResponse, CopiesOrDefaults) {
  std::string answer = request("<qh:message_id>m</qh:message_id>");
  {
    OutputCapture quiet;
    EXPECT_TRUE(attachTTLToResponse(answer, request("<qh:ttl type=\"second\">30</qh:ttl>")));
  }
  EXPECT_EQ(serialized(request("<qh:ttl type=\"second\">30</qh:ttl>"
                               "<qh:message_id>m</qh:message_id>")),
            answer);

  std::string bare = request("");
  OutputCapture capture;
  EXPECT_TRUE(attachTTLToResponse(bare, request("")));
  EXPECT_EQ(serialized(request("<qh:ttl type=\"second\">10</qh:ttl>")), bare);
  const std::string p = "/Envelope/Header/quorvane-header-block/ttl";
  auto nf = [](const std::string& q) {
    return "*** ERROR ***\n query = [" + q + "] is not found.\n";
  };
  EXPECT_EQ(nf(p + "=?") + "Request Message has no <ttl>.\n" + nf(p + ",type=?") +
                "Request Message has no <ttl type=>.\n",
            capture.text());
}

// The second call puts its record in front of the first, so the newest relay stands first. Inside
// a record time precedes url although it is attached later, and neither has a prefix, because both
// are attached without a namespace.
TEST(AttachReceivedPath, NewestFirst) {
  std::string env = request("<qh:message_id>m</qh:message_id>");
  EXPECT_TRUE(attachReceivedPath(env, "t1", "u1"));
  EXPECT_TRUE(attachReceivedPath(env, "t2", "http://h/c?a=1&b=2"));
  EXPECT_EQ(serialized(request("<qh:received_path><time>t2</time><url>http://h/c?a=1&amp;b=2</url>"
                               "</qh:received_path><qh:received_path><time>t1</time><url>u1</url>"
                               "</qh:received_path><qh:message_id>m</qh:message_id>")),
            env);
  EXPECT_TRUE(wellFormedByXmllint(env));
}

// Without a header block there is no parent to attach to, and the editor answers -101. The writers
// differ in how they go on from there.
TEST(Writers, WithoutBlockReportAttachFailure) {
  const std::string no_block = kOpen + kBody + kClose;
  {
    std::string env = no_block;
    OutputCapture capture;
    EXPECT_FALSE(attachReceivedPath(env, "t", "u"));
    // Three lines, because url and time are still tried after the record itself has failed.
    EXPECT_EQ(
        "attach failed. code=(-101)\nattach failed. code=(-101)\n"
        "attach failed. code=(-101)\n",
        capture.text());
  }
  {
    std::string env = no_block;
    OutputCapture capture;
    EXPECT_FALSE(updateBackwardPath(env, "u"));
    // One line only: the update that is tried first fails without logging.
    EXPECT_EQ("attach failed. code=(-101)\n", capture.text());
  }
  {
    std::string env = no_block;
    OutputCapture capture;
    EXPECT_FALSE(attachBackwardPathToResponse(env, request("<qh:backward_path>A"
                                                           "</qh:backward_path>")));
    // Stops at the first failed attach, before the text is replaced.
    EXPECT_EQ(no_block, env);
    // Searches for the line instead of comparing all the output, since notices about missing
    // elements are logged before it.
    EXPECT_NE(std::string::npos, capture.text().find("attach failed. code=(-101)\n"));
  }
  {
    std::string env = no_block;
    OutputCapture capture;
    EXPECT_FALSE(attachTTLToResponse(env, request("")));
    EXPECT_EQ(no_block, env);
    EXPECT_NE(std::string::npos, capture.text().find("attach failed. code=(-101)\n"));
  }
}

// With two paths only the first is replaced and B stays. Without one, the new path is added in
// front of the ttl. The & of the new value must come out escaped.
TEST(UpdateBackwardPath, ReplacesFirstOrAdds) {
  std::string env = request(
      "<qh:backward_path>A</qh:backward_path>"
      "<qh:backward_path>B</qh:backward_path>");
  EXPECT_TRUE(updateBackwardPath(env, "N&1"));
  EXPECT_EQ(serialized(request("<qh:backward_path>N&amp;1</qh:backward_path>"
                               "<qh:backward_path>B</qh:backward_path>")),
            env);
  std::string none = request("<qh:ttl>1</qh:ttl>");
  EXPECT_TRUE(updateBackwardPath(none, "N"));
  EXPECT_EQ(serialized(request("<qh:backward_path>N</qh:backward_path><qh:ttl>1</qh:ttl>")), none);
}

// The text is read like atoi and the plain number written back: "  7x" gives 7 and becomes 6,
// without blanks or x. An empty hopcount counts as 0, and 0 goes on to -1 instead of stopping.
TEST(DecreaseHopCount, Cases) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"<qh:forwarder><qh:hopcount>3</qh:hopcount></qh:forwarder>",
       "<qh:forwarder><qh:hopcount>2</qh:hopcount></qh:forwarder>"},
      {"<qh:forwarder><qh:hopcount>0</qh:hopcount></qh:forwarder>",
       "<qh:forwarder><qh:hopcount>-1</qh:hopcount></qh:forwarder>"},
      {"<qh:forwarder><qh:hopcount>  7x</qh:hopcount></qh:forwarder>",
       "<qh:forwarder><qh:hopcount>6</qh:hopcount></qh:forwarder>"},
      {"<qh:forwarder><qh:hopcount/></qh:forwarder>",
       "<qh:forwarder><qh:hopcount>-1</qh:hopcount></qh:forwarder>"},
  };
  for (const Case& c : cases) {
    std::string env = request(c.in);
    EXPECT_TRUE(decreaseHopCount(env));
    EXPECT_EQ(serialized(request(c.out)), env);
  }
  // Without a hopcount nothing is lowered: the result is false, the text keeps its form and two
  // lines name the missing path.
  std::string env = request("");
  const std::string before = env;
  OutputCapture capture;
  EXPECT_FALSE(decreaseHopCount(env));
  EXPECT_EQ(before, env);
  EXPECT_EQ(
      "*** ERROR ***\n query = [/Envelope/Header/quorvane-header-block/forwarder/"
      "hopcount=?] is not found.\n",
      capture.text());
}

// response_msg stands before message_id because it is attached after it. The envelope has no
// Header at the start; the new one takes the root's SOAP-ENV prefix and goes before the Body.
TEST(AttachMsgIDTwoArguments, NewHeaderFirst) {
  std::string env = kOpen + kBody + kClose;
  EXPECT_TRUE(attachMsgID(env, "the-id"));
  EXPECT_EQ(serialized(kOpen +
                       "<SOAP-ENV:Header><quorvane-header:quorvane-header-block "
                       "xmlns:quorvane-header=\"urn:quorvane:header-block:1\" "
                       "mustUnderstand=\"1\"><quorvane-header:response_msg>true"
                       "</quorvane-header:response_msg><quorvane-header:message_id>"
                       "the-id</quorvane-header:message_id>"
                       "</quorvane-header:quorvane-header-block></SOAP-ENV:Header>" +
                       kBody + kClose),
            env);
  std::string bad = "x";
  OutputCapture capture;
  // Unlike attachOrUpdateMsgID, this form reports text that does not parse through its result.
  EXPECT_FALSE(attachMsgID(bad, "i"));
}

}  // namespace
