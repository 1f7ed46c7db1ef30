/*
 * Writes settings files below a temporary root and checks what SrvConf reads from them: values,
 * defaults, result codes and the exact log lines of a failed load. Because SrvConf parses in its
 * constructor, a test writes the file first and builds the object afterwards; only the reload test
 * changes the file under a living object. The last test gives the same documents to ConfText and
 * SrvConf and requires equal answers, so libxml2 serves as the reference for the hand-written
 * reader.
 */
#include "core/config/srv_conf.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/config/conf_text.h"
#include "testing/files.h"
#include "testing/temp_root.h"

namespace Quorvane {
namespace {

using Quorvane::test::readFile;

using Values = std::vector<std::string>;

// Gives every test its own relocated configuration directory.
class SrvConfTest : public ::testing::Test {
 protected:
  // The variable has to be set before a test builds a SrvConf, which takes its directory from
  // configRoot() at construction. No server.conf is created here, so a test that writes none sees
  // a missing file.
  void SetUp() override {
    root_ = test::makeTempDir("srvconf_test.");
    ASSERT_FALSE(root_.empty());
    setenv("QUORVANE_ROOT", root_.c_str(), 1);
    ASSERT_EQ(0, system(("mkdir -p " + root_ + "/quorvane/etc").c_str()));
  }
  // The variable is cleared first, so that code running later in this process does not resolve to
  // the deleted directory. The final check makes a leftover tree fail the test.
  void TearDown() override {
    unsetenv("QUORVANE_ROOT");
    test::removeTree(root_);
    ASSERT_FALSE(test::fileExists(root_));
  }
  std::string confPath() const { return root_ + "/quorvane/etc/server.conf"; }
  void writeConf(const std::string& text) { test::writeFile(confPath(), text); }
  // Copies the fixture over server.conf, so calling it again replaces the file, which is how the
  // reload test swaps contents.
  void useFixture(const std::string& name) {
    writeConf(readFile(std::string(QUORVANE_CONFIG_TESTDATA) + name));
  }

  std::string root_;
};

// Judges the fixtures with an independent parser, so that a damaged fixture shows up here and not
// as a puzzling failure elsewhere. Needs xmllint on the PATH.
TEST_F(SrvConfTest, FixturesAgreeWithXmllint) {
  const std::string dir = QUORVANE_CONFIG_TESTDATA;
  for (const char* name : {"full.conf", "sparse.conf", "wrong_root.conf"}) {
    EXPECT_EQ(0, system(("xmllint --noout " + dir + name).c_str())) << name;
  }
  // A missing xmllint would also give a nonzero status here, but then the loop above has already
  // failed.
  EXPECT_NE(0, system(("xmllint --noout " + dir + "broken.conf 2>/dev/null").c_str()));
}

TEST_F(SrvConfTest, EveryGetterOverAFullFile) {
  useFixture("full.conf");
  SrvConf conf;
  EXPECT_EQ("/srv/quorvane/log/", conf.getLogPath());
  EXPECT_EQ("/srv/quorvane/spool/", conf.getSoapMessageSpoolPath());
  EXPECT_EQ("/srv/quorvane/table/", conf.getAsyncTablePath());
  EXPECT_EQ("/srv/quorvane/run/pid/", conf.getPIDPath());
  EXPECT_EQ("/srv/quorvane/run/socket/", conf.getSocketPath());
  EXPECT_EQ("/srv/quorvane/keys/", conf.getSecKeyPath());
  EXPECT_EQ("C:\\quorvane\\ssml\\/", conf.getSSMLPath());  // "/" after a backslash
  EXPECT_EQ("http", conf.getBackwardProtocol());
  EXPECT_EQ((Values{"host1.example", "", "host3.example"}), conf.getBackwardHostnames());
  EXPECT_EQ("8080", conf.getBackwardPort());
  EXPECT_EQ("/cgi-bin/entryGate", conf.getBackwardCgiLocation());
  EXPECT_EQ("https", conf.getForwarderProtocol());
  EXPECT_EQ("fwd.example", conf.getForwarderHostname());
  EXPECT_EQ("443", conf.getForwarderPort());
  EXPECT_EQ("/cgi-bin/fwd", conf.getForwarderCgiLocation());
  EXPECT_EQ(30, conf.getForwarderTimeout());
  EXPECT_EQ("true", conf.getAddSignature());
  EXPECT_TRUE(conf.isAddSignatureTrue());
}

TEST_F(SrvConfTest, EmptyMissingAndUnsearchedSettings) {
  useFixture("sparse.conf");
  SrvConf conf;
  EXPECT_EQ("", conf.getLogPath());  // empty element: no "/"
  EXPECT_EQ("", conf.getAsyncTablePath());
  EXPECT_EQ("", conf.getSoapMessageSpoolPath());  // only the first spool is searched
  EXPECT_EQ("", conf.getSSMLPath());
  EXPECT_EQ("", conf.getBackwardPort());
  EXPECT_TRUE(conf.getBackwardHostnames().empty());
  EXPECT_EQ(0, conf.getForwarderTimeout());
  // The text comes back as written, capital included; only the exact comparison in
  // isAddSignatureTrue turns it into false.
  EXPECT_EQ("True", conf.getAddSignature());
  EXPECT_FALSE(conf.isAddSignatureTrue());
}

// Loading checks only that a root exists, not its name. The object is therefore built without an
// error, and each fixed path then fails at its first step.
TEST_F(SrvConfTest, WrongRootGivesDefaults) {
  useFixture("wrong_root.conf");
  SrvConf conf;
  EXPECT_EQ("", conf.getLogPath());
  EXPECT_FALSE(conf.isAddSignatureTrue());
  Values values;
  EXPECT_EQ(-101, conf.query("/server_conf/log/path=?", values));
  // The list is reused and the result is its whole size, so a value left behind by the failed
  // query would raise this count above 1.
  EXPECT_EQ(1, conf.query("/settings/log/path=?", values));
}

// The cases follow stream extraction: " 30s" loses its blank and stops at "s", and signs are
// accepted. 2147483647 is the largest int that fits, while 99999999999 overflows and falls back to
// 0 instead of being clamped to that maximum.
TEST_F(SrvConfTest, ForwarderTimeoutReadsLikeStreamInput) {
  const struct {
    const char* text;
    int seconds;
  } cases[] = {{"30", 30}, {" 30s", 30}, {"x", 0},           {"", 0},
               {"-5", -5}, {"+7", 7},    {"99999999999", 0}, {"2147483647", 2147483647}};
  for (const auto& c : cases) {
    writeConf(std::string("<server_conf><forwarder><timeout>") + c.text +
              "</timeout></forwarder></server_conf>");
    // A new object for each case, because the file is parsed only at construction.
    SrvConf conf;
    EXPECT_EQ(c.seconds, conf.getForwarderTimeout()) << c.text;
  }
}

TEST_F(SrvConfTest, QueryCountsAndCodes) {
  useFixture("full.conf");
  SrvConf conf;
  Values values;
  EXPECT_EQ(3, conf.query("/server_conf/backward/hostname=??", values));
  // The list already holds three hostnames, yet a failed evaluation returns its code and not the
  // list's size.
  EXPECT_EQ(-101, conf.query("/server_conf/nothing=?", values));
  EXPECT_EQ(-103, conf.query("/server_conf/log,id=1", values));
  Values more{"a"};
  EXPECT_EQ(2, conf.query("/server_conf/log/path=?", more));  // appended: the list's size
  ::testing::internal::CaptureStderr();
  // The path is compiled before the document is looked at, so a malformed one throws whatever the
  // file contains. The error line is written in addition to the exception.
  EXPECT_THROW(conf.query("/", values), std::exception);
  EXPECT_EQ("*** E ***:XmlQuery::XmlQuery: invalid query data. query=[/]\n",
            ::testing::internal::GetCapturedStderr());
}

// The warning comes from loadXml and the error from the constructor, so their order is fixed. An
// empty file is already refused by the parser, which is why it expects the "parsing file" line and
// not the "empty document" one.
TEST_F(SrvConfTest, UnloadableFilesWriteBothLinesAndThrow) {
  const std::string file = confPath();
  // Missing.
  ::testing::internal::CaptureStderr();
  EXPECT_THROW(SrvConf conf, std::exception);
  EXPECT_EQ("*** W ***:SrvConf::addXmlList: parsing file " + file +
                " failed.\n*** E ***:SrvConf::SrvConf: load server.conf file failed\n",
            ::testing::internal::GetCapturedStderr());
  // Not well-formed, and empty.
  for (const std::string& text :
       {readFile(std::string(QUORVANE_CONFIG_TESTDATA) + "broken.conf"), std::string()}) {
    writeConf(text);
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(SrvConf conf, std::runtime_error);
    EXPECT_EQ("*** W ***:SrvConf::addXmlList: parsing file " + file +
                  " failed.\n*** E ***:SrvConf::SrvConf: load server.conf file failed\n",
              ::testing::internal::GetCapturedStderr());
  }
}

// A reload that fails leaves no document: defaults until a reload succeeds.
class ReloadableConf : public SrvConf {
 public:
  using SrvConf::loadXml;
};

// loadXml frees the old tree before it parses the new file. After the broken fixture the port is
// therefore "" and not the earlier "8080", and query reports -101 for its null root. A later good
// file brings the same object back into use.
TEST_F(SrvConfTest, FailedReloadLeavesDefaults) {
  useFixture("full.conf");
  ReloadableConf conf;
  EXPECT_EQ("8080", conf.getBackwardPort());
  useFixture("broken.conf");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(conf.loadXml());
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ("", conf.getBackwardPort());
  EXPECT_EQ(0, conf.getForwarderTimeout());
  Values values;
  EXPECT_EQ(-101, conf.query("/server_conf/log/path=?", values));
  useFixture("sparse.conf");
  EXPECT_TRUE(conf.loadXml());
  EXPECT_EQ("True", conf.getAddSignature());
}

TEST_F(SrvConfTest, BlankIndentationIsDroppedAndEntitiesResolved) {
  writeConf(
      "<server_conf>\n  <backward>\n    <hostname>a&amp;b</hostname>\n"
      "    <hostname>   </hostname>\n  </backward>\n</server_conf>\n");
  SrvConf conf;
  // Indentation between elements is dropped at parsing (else "??" over the
  // root would report text nodes); the only text of an element is kept.
  EXPECT_EQ((Values{"a&b", "   "}), conf.getBackwardHostnames());
  Values names;
  EXPECT_EQ(1, conf.query("/server_conf/??", names));
  EXPECT_EQ(Values{"backward"}, names);
}

// What SrvConf answers for the spool path (or "!" and its log lines when it
// cannot load), and what ConfText answers.
std::string spoolPathBySrvConf() {
  ::testing::internal::CaptureStderr();
  std::string result;
  try {
    SrvConf conf;
    result = conf.getSoapMessageSpoolPath();
  } catch (const std::exception&) {
    // "!" cannot be mistaken for a path that was read, because directorySetting ends each
    // non-empty value with "/".
    result = "!";
  }
  // Reached with and without an exception, as it must be: gtest allows one stderr capture at a
  // time, and one left open would abort the next CaptureStderr.
  std::string err = ::testing::internal::GetCapturedStderr();
  return result == "!" ? result + err : result;
}

std::string spoolPathByConfText() {
  ::testing::internal::CaptureStderr();
  std::string path;
  bool ok = ConfText::soapMessageSpoolPath(&path);
  std::string err = ::testing::internal::GetCapturedStderr();
  // On failure the log lines become part of the answer, so both readers must also agree on their
  // wording.
  return ok ? path : "!" + err;
}

// Every document gives what libxml2 and the settings query give.
TEST_F(SrvConfTest, ConfTextAgreesWithSrvConf) {
  const std::string head = "<?xml version=\"1.0\"?>\n";
  const char* const kFixtures[] = {"full.conf", "sparse.conf", "wrong_root.conf", "broken.conf"};
  std::vector<std::string> documents;
  // The fixtures go in first, which makes their number the offset of the bodies in answers.
  for (const char* name : kFixtures)
    documents.push_back(test::readFile(std::string(QUORVANE_CONFIG_TESTDATA) + name));
  // Order matters: the checks at the end address body i as answers[first + i], up to i = 16, so a
  // body inserted before that shifts them.
  const char* const kBodies[] = {
      "<server_conf><spool><soap_message><path>/s</path></soap_message></spool></server_conf>",
      "<server_conf>\r\n <spool>\r\n  <soap_message><path>/s/</path></soap_message>\r\n"
      " </spool>\r\n</server_conf>\r\n",
      "<server_conf><spool><soap_message><path>\n  "
      "/s\n</path></soap_message></spool></server_conf>",
      "<server_conf><spool><soap_message><path>   </path></soap_message></spool></server_conf>",
      "<server_conf><spool><soap_message><path/></soap_message></spool></server_conf>",
      "<server_conf><spool><soap_message><path>/a<!-- c -->/b</path></soap_message></spool>"
      "</server_conf>",
      "<server_conf><spool><soap_message><path><![CDATA[/c<d>]]>/e</path></soap_message>"
      "</spool></server_conf>",
      "<server_conf><spool><soap_message><path>/x&amp;y&#47;&#x7A;&lt;</path></soap_message>"
      "</spool></server_conf>",
      "<server_conf><spool><soap_message><path>/a<b>/no</b>/c</path></soap_message></spool>"
      "</server_conf>",
      "<server_conf><spool/><spool><soap_message><path>/second</path></soap_message></spool>"
      "</server_conf>",
      "<server_conf><spool><soap_message><path>/one</path><path>/two</path></soap_message>"
      "</spool></server_conf>",
      "<q:server_conf xmlns:q=\"urn:x\"><q:spool><soap_message><path>/ns</path>"
      "</soap_message></q:spool></q:server_conf>",
      "<server_conf a='1' b=\"2\"><spool x = 'y'><soap_message><path>/attr</path></soap_message>"
      "</spool></server_conf>",
      "<!-- before --><?pi x?><server_conf><spool><soap_message><path>/s</path></soap_message>"
      "</spool></server_conf><!-- after -->\n",
      "<!DOCTYPE server_conf [ <!ELEMENT server_conf ANY> ]><server_conf><spool><soap_message>"
      "<path>/dt</path></soap_message></spool></server_conf>",
      "<other><spool><soap_message><path>/s</path></soap_message></spool></other>",
      // Not well-formed.
      "<server_conf><spool></server_conf>",
      "<server_conf></server_conf><extra/>",
      "<server_conf></server_conf>junk",
      "<server_conf><spool><soap_message><path>&nope;</path></soap_message></spool></server_conf>",
      "<server_conf a=1></server_conf>",
      "<server_conf a='<'></server_conf>",
      "<server_conf a='1'b='2'></server_conf>",
      "<server_conf>",
      "",
  };
  // The empty last body leaves a declaration without a root element, which both readers must
  // refuse.
  for (const char* body : kBodies) documents.push_back(head + body);
  // A UTF-8 byte order mark ahead of the declaration.
  documents.push_back(std::string("\xEF\xBB\xBF") + head + kBodies[0]);
  documents.push_back(kBodies[0]);           // no declaration
  for (int depth : {255, 256, 257, 1000}) {  // as deep as libxml2 reads, and deeper
    std::string deep;
    for (int i = 0; i < depth; ++i) deep += "<a>";
    for (int i = 0; i < depth; ++i) deep += "</a>";
    // The root adds a level of its own: depth 255 nests 256 elements in all, and depth 256 nests
    // 257.
    documents.push_back(head + "<server_conf>" + deep + "</server_conf>");
  }
  // The same name in two encodings: the single byte E9 here and the pair C3 A9 in the next
  // document. These two must stay last, since the ISO-8859-1 answer is looked up from the end of
  // the list.
  documents.push_back(
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<server_conf><spool><soap_message>"
      "<path>/caf\xE9</path></soap_message></spool></server_conf>");
  documents.push_back(
      "<?xml version='1.0' encoding='utf-8'?><server_conf><spool><soap_message>"
      "<path>/caf\xC3\xA9</path></soap_message></spool></server_conf>");
  std::vector<std::string> answers;
  for (const std::string& document : documents) {
    writeConf(document);
    // Both readers open the same file, written once per document, so a difference can only come
    // from the reading.
    answers.push_back(spoolPathByConfText());
    EXPECT_EQ(spoolPathBySrvConf(), answers.back()) << document;
  }
  // Agreement alone would also hold if both readers were wrong in the same way, so some answers
  // are compared with fixed texts too.
  const size_t first = sizeof kFixtures / sizeof kFixtures[0];
  EXPECT_EQ("/s/", answers[first]);
  // The comment splits the text into "/a" and "/b"; the pieces are joined before the closing "/"
  // is added.
  EXPECT_EQ("/a/b/", answers[first + 5]);
  EXPECT_EQ("/c<d>/e/", answers[first + 6]);
  // "&#47;" is "/" and "&#x7A;" is "z", so the text is "/x&y/z<", and the directory rule adds the
  // last "/".
  EXPECT_EQ("/x&y/z</", answers[first + 7]);
  // The steps match local names: "q:spool" is found by a path that says "spool".
  EXPECT_EQ("/ns/", answers[first + 11]);
  EXPECT_EQ("/caf\xC3\xA9/", answers[answers.size() - 2]);
  EXPECT_EQ("!*** W ***:SrvConf::addXmlList: parsing file " + confPath() +
                " failed.\n*** E ***:SrvConf::SrvConf: load server.conf file failed\n",
            answers[first + 16]);
  // Last, because it deletes the file: a missing one must give the same two log lines from both
  // readers.
  test::removeTree(confPath());
  EXPECT_EQ(spoolPathBySrvConf(), spoolPathByConfText()) << "no file";
}

}  // namespace
}  // namespace Quorvane
