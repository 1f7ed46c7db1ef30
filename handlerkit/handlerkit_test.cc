/*
 * Each run test forks a child that serves a prepared request and then compares the captured answer
 * and return code. The request text goes into a temporary file that becomes the child's standard
 * input, while one pipe carries the answers back and a second one the result of the run. The
 * service is created and given its handlers inside the child, and what the handlers do is set
 * through their user data. The captured text is then cut into answers by Content-Length, so
 * leftover bytes show up as a failure. The argument checks at the end need no child and call the
 * library directly.
 */
#include "handlerkit/handlerkit.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "gtest/gtest.h"

// Present in the sanitizer builds only.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace {

// Ends inside the open Body element, so whatever is appended becomes Body content and
// kEnvelopeClose must follow.
const char kEnvelopeOpen[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<SOAP-ENV:Envelope "
    "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
    "<SOAP-ENV:Body>";
const char kEnvelopeClose[] = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

// body may hold several elements side by side; the service dispatches on the first.
std::string envelope(const std::string& body) { return kEnvelopeOpen + body + kEnvelopeClose; }

// The frame callHub writes to a service.
std::string serviceRequest(const std::string& op, const std::string& env) {
  // op appears only in the request line. The handler is chosen from the Body, so a test has to
  // name the operation in env as well. Content-Length counts bytes, not characters, which matters
  // for non-ASCII names.
  return "POST " + op +
         " HTTP/1.1\r\nContent-Type: text/xml; charset=UTF-8\r\n"
         "Content-Length: " +
         std::to_string(env.size()) + "\r\n\r\n" + env;
}

// The caller owns the returned envelope. The byte array is only needed while parsing and is
// released here.
QuorvaneEnvelope parse(const std::string& text) {
  QuorvaneByteArray bytes = nullptr;
  QuorvaneByteArrayCreateWithData(text.data(), text.size(), &bytes);
  QuorvaneEnvelope env = nullptr;
  QuorvaneEnvelopeCreateCharEncoding(nullptr, bytes, &env);
  QuorvaneByteArrayRelease(bytes);
  return env;
}

// Answers <tag>text</tag>, where tag and text come from user data
// ("tag|text").
int answerWith(QuorvaneEnvelope, QuorvaneEnvelope* response, void* user) {
  // For example "quote|42" becomes <quote>42</quote>, and "wrong|" becomes an element without
  // text.
  std::string spec = static_cast<const char*>(user);
  size_t bar = spec.find('|');
  std::string tag = spec.substr(0, bar);
  // Without a bar, the substr above has already taken the whole string as the tag, so only the
  // text needs a special case.
  std::string text = bar == std::string::npos ? "" : spec.substr(bar + 1);
  *response = parse(envelope("<" + tag + ">" + text + "</" + tag + ">"));
  // A spec that does not parse gives code 99, which then shows in the fault document instead of
  // passing as a missing answer.
  return *response == nullptr ? 99 : 0;
}

// The user data pointer is itself the number to return and is never dereferenced. Going through
// intptr_t keeps the sign, so -7 comes back as -7.
int failWith(QuorvaneEnvelope, QuorvaneEnvelope*, void* user) {
  return static_cast<int>(reinterpret_cast<intptr_t>(user));
}

// Reports success but leaves *response alone, to check that the library does not take a 0 result
// as proof of an answer.
int succeedWithoutAnswer(QuorvaneEnvelope, QuorvaneEnvelope*, void*) { return 0; }

// Echoes the request back.
int echo(QuorvaneEnvelope request, QuorvaneEnvelope* response, void*) {
  // The request is serialised and parsed again because the library owns it and also releases the
  // answer. Storing request itself in *response would give one envelope two releases.
  QuorvaneByteArray bytes = nullptr;
  QuorvaneByteArrayCreate(&bytes);
  int rc = QuorvaneEnvelopeGetCharEncodingString(request, nullptr, bytes);
  if (rc == 0) rc = QuorvaneEnvelopeCreateCharEncoding(nullptr, bytes, response);
  QuorvaneByteArrayRelease(bytes);
  return rc;
}

// What the parent learns about one child run.
struct RunResult {
  std::string out;
  // The start value is not a code any test expects, so a child that dies before reporting cannot
  // look like a success.
  int rc = 0x7fffffff;  // what QuorvaneServiceRun returned
};

// Runs setup() and QuorvaneServiceRun in a child process whose standard
// input holds input and whose standard output is captured. setup returns
// the service to run (or nullptr). env holds "NAME=value" settings.
RunResult runService(const std::string& input, const std::function<QuorvaneService()>& setup,
                     const std::vector<std::string>& env = {}) {
  // mkstemp writes the chosen name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char path[] = "/tmp/hk_inputXXXXXX";
  int in_fd = mkstemp(path);
  EXPECT_GE(in_fd, 0);
  // The whole input is stored before the fork. A file takes the 1 MiB request of the length test,
  // where a pipe would fill up and block with nobody reading it yet.
  EXPECT_EQ(static_cast<ssize_t>(input.size()), write(in_fd, input.data(), input.size()));
  // The child inherits the file offset, so without the rewind it would start reading at the end of
  // the input.
  lseek(in_fd, 0, SEEK_SET);
  // The name goes away at once, while the data stays until the last descriptor is closed. Nothing
  // is left behind even if a test crashes.
  unlink(path);
  int out_pipe[2], rc_pipe[2];
  EXPECT_EQ(0, pipe(out_pipe));
  EXPECT_EQ(0, pipe(rc_pipe));
  // Text still buffered here would be copied into the child by fork and could turn up in the
  // captured output.
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_fd, STDIN_FILENO);
    dup2(out_pipe[1], STDOUT_FILENO);
    close(in_fd);
    // The child drops the pipe descriptors it does not use. After the dup2 above, its standard
    // output is the only write end it still holds.
    close(out_pipe[0]);
    close(out_pipe[1]);
    close(rc_pipe[0]);
    // Values inherited from the environment of the test program would otherwise reach the cgi
    // transport. Settings from env are applied after this.
    unsetenv("CONTENT_LENGTH");
    unsetenv("CONTENT_TYPE");
    // putenv keeps the pointer it is given, so each setting needs a copy that outlives the loop.
    // The copies last until the child exits.
    for (const std::string& e : env) putenv(strdup(e.c_str()));
    QuorvaneService service = setup();
    // -12345 marks a setup that produced no service, which keeps it apart from any code of the
    // run.
    int rc = service == nullptr ? -12345 : QuorvaneServiceRun(service);
    // The release comes before the leak check, so that memory the service still owns is not
    // counted as leaked.
    QuorvaneServiceRelease(service);
    // The child ends with _exit, so look for leaks of the run here.
    if (__lsan_do_recoverable_leak_check != nullptr && __lsan_do_recoverable_leak_check() != 0) {
      // A leak replaces the result of the run, so every test that compares rc fails on it.
      rc = -54321;
    }
    ssize_t w = write(rc_pipe[1], &rc, sizeof(rc));
    // _exit skips the exit handlers and stdio buffers copied from the parent, which must not run a
    // second time in the child.
    _exit(w == sizeof(rc) ? 0 : 1);
  }
  // The parent has to close its write ends before reading. As long as one stays open, the read
  // loop below never sees the end of the output.
  close(in_fd);
  close(out_pipe[1]);
  close(rc_pipe[1]);
  RunResult result;
  char buf[4096];
  ssize_t n;
  while ((n = read(out_pipe[0], buf, sizeof(buf))) > 0) result.out.append(buf, n);
  close(out_pipe[0]);
  // The result is read after the output has been drained. In the other order, a child with a large
  // answer could block on a full out_pipe while the parent waits here for rc.
  EXPECT_EQ(static_cast<ssize_t>(sizeof(int)), read(rc_pipe[0], &result.rc, sizeof(result.rc)));
  close(rc_pipe[0]);
  int status = 0;
  // Reaps the child and catches a crash, which would otherwise only show as a short answer.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return result;
}

// Splits "HTTP/1.1 200 OK\r\n" + header + "\r\n\r\n" + body answers.
struct Answer {
  // status and header keep their closing line break, but the empty line between header and body
  // belongs to neither.
  std::string status, header, body;
};

// Takes the first answer from text (removing it) using its Content-Length.
bool takeAnswer(std::string* text, bool status_line, Answer* a) {
  // With status_line false, as for cgi, the header starts at offset 0 and a->status keeps what it
  // held before.
  size_t pos = 0;
  if (status_line) {
    size_t eol = text->find("\r\n");
    if (eol == std::string::npos) return false;
    a->status = text->substr(0, eol + 2);
    pos = eol + 2;
  }
  size_t end = text->find("\r\n\r\n", pos);
  if (end == std::string::npos) return false;
  // end points at the first of the four terminator bytes. Taking two more keeps the line break of
  // the last header line.
  a->header = text->substr(pos, end + 2 - pos);
  size_t cl = a->header.find("Content-Length: ");
  if (cl == std::string::npos) return false;
  // 16 is the length of "Content-Length: ", and stoul stops at the line break after the digits.
  size_t length = std::stoul(a->header.substr(cl + 16));
  a->body = text->substr(end + 4, length);
  // substr silently stops at the end of the text, so a truncated body is noticed only by comparing
  // sizes.
  if (a->body.size() != length) return false;
  // Removing the answer lets the next call start at the following one. When the function returns
  // false, text is unchanged.
  text->erase(0, end + 4 + length);
  return true;
}

// A refused creation gives nullptr, which runService reports as -12345.
QuorvaneService makeService(const char* transport, int loop) {
  QuorvaneService s = nullptr;
  int rc = QuorvaneServiceCreateMB(&s, "test", transport, loop);
  return rc == 0 ? s : nullptr;
}

TEST(HandlerkitRunTest, DispatchesByFirstBodyElementOverStdio) {
  std::string in =
      serviceRequest("getQuote", envelope("<m:getQuote xmlns:m=\"urn:q\"><s>X</s></m:getQuote>"
                                          "<other/>"));
  RunResult r = runService(in, [] {
    QuorvaneService s = makeService("stdio", 0);
    // The second Body element has a handler too, so dispatching on anything but the first would
    // answer <wrong>. The request also uses the prefix m, while the handler is registered under
    // the local name alone.
    QuorvaneServiceRegisterMB(s, "other", answerWith, (void*)"wrong|");
    QuorvaneServiceRegisterMB(s, "getQuote", answerWith, (void*)"quote|42");
    QuorvaneServiceRegisterMB(s, nullptr, answerWith, (void*)"default|");
    return s;
  });
  EXPECT_EQ(0, r.rc);
  Answer a;
  // Works on a copy because takeAnswer removes what it reads, and the failure message needs the
  // full output.
  std::string out = r.out;
  ASSERT_TRUE(takeAnswer(&out, true, &a)) << r.out;
  EXPECT_EQ("HTTP/1.1 200 OK\r\n", a.status);
  // The request's bare charset comes back quoted.
  EXPECT_EQ(0u, a.header.find("Content-Type: text/xml; charset=\"UTF-8\"\r\nContent-Length: "));
  EXPECT_NE(std::string::npos, a.body.find("<quote>42</quote>"));
  EXPECT_EQ("", out);  // nothing after the answer
}

TEST(HandlerkitRunTest, CharsetFollowedByParametersIsServed) {
  // SOAP 1.2 clients put action after the charset; it must not become part
  // of the charset name (which would refuse the request).
  const char* content_types[] = {"text/xml; charset=utf-8; action=\"x\"",
                                 "text/xml; charset=utf-8;"};
  std::string env = envelope("<op>x</op>");
  for (const char* type : content_types) {
    // The same content type goes through both transports: once as a header line in the frame, once
    // as an environment variable with the bare envelope on standard input.
    RunResult stdio =
        runService("POST op HTTP/1.1\r\nContent-Type: " + std::string(type) +
                       "\r\nContent-Length: " + std::to_string(env.size()) + "\r\n\r\n" + env,
                   [] {
                     QuorvaneService s = makeService("stdio", 0);
                     QuorvaneServiceRegisterMB(s, "op", answerWith, (void*)"done|y");
                     return s;
                   });
    RunResult cgi = runService(
        env,
        [] {
          QuorvaneService s = makeService("cgi", 0);
          QuorvaneServiceRegisterMB(s, "op", answerWith, (void*)"done|y");
          return s;
        },
        {"CONTENT_LENGTH=" + std::to_string(env.size()), std::string("CONTENT_TYPE=") + type});
    for (RunResult* r : {&stdio, &cgi}) {
      Answer a;
      // Only the stdio answer begins with a status line, so the pointer comparison picks the right
      // form.
      ASSERT_TRUE(takeAnswer(&r->out, r == &stdio, &a)) << type;
      EXPECT_EQ(0u, a.header.find("Content-Type: text/xml; charset=\"utf-8\"\r\n"))
          << type << ": " << a.header;
      EXPECT_NE(std::string::npos, a.body.find("<done>y</done>")) << type;
    }
  }
}

TEST(HandlerkitRunTest, DefaultHandlerAndNoHandler) {
  std::string in = serviceRequest("unknownOp", envelope("<unknownOp/>"));
  RunResult with_default = runService(in, [] {
    QuorvaneService s = makeService("stdio", 0);
    QuorvaneServiceRegisterMB(s, "getQuote", answerWith, (void*)"quote|");
    QuorvaneServiceRegisterMB(s, nullptr, answerWith, (void*)"default|1");
    return s;
  });
  EXPECT_NE(std::string::npos, with_default.out.find("<default>1</default>"));

  RunResult none = runService(in, [] {
    QuorvaneService s = makeService("stdio", 0);
    QuorvaneServiceRegisterMB(s, "getQuote", answerWith, (void*)"quote|");
    return s;
  });
  // A missing handler is not an error of the run. The answer carries the code and the run still
  // returns 0.
  EXPECT_EQ(0, none.rc);
  Answer a;
  ASSERT_TRUE(takeAnswer(&none.out, true, &a));
  EXPECT_EQ("Content-Type: text/xml; charset=\"UTF-8\"\r\nContent-Length: 446\r\n", a.header);
  // The fault document has a fixed size because the code is printed as eight hexadecimal digits.
  // Here -1 appears as ffffffff.
  EXPECT_EQ(446u, a.body.size());
  EXPECT_NE(std::string::npos, a.body.find("Error code:ffffffff<"));
}

TEST(HandlerkitRunTest, HandlerFailuresBecomeTheFaultDocument) {
  std::string in = serviceRequest("op", envelope("<op/>"));
  struct Case {
    QuorvaneServiceFunc handler;
    // Held as a number and cast to the user data pointer for failWith. In 32 bits -7 is fffffff9,
    // the text expected below.
    intptr_t user;
    const char* code;
  } cases[] = {
      {failWith, 5, "00000005"},
      {failWith, -7, "fffffff9"},
      {succeedWithoutAnswer, 0, "20000001"},
  };
  for (const Case& c : cases) {
    // Capturing c by reference is fine because runService calls the function before it returns, on
    // the child's copy of the stack.
    RunResult r = runService(in, [&] {
      QuorvaneService s = makeService("stdio", 0);
      QuorvaneServiceRegisterMB(s, "op", c.handler, reinterpret_cast<void*>(c.user));
      return s;
    });
    EXPECT_EQ(0, r.rc) << c.code;
    Answer a;
    ASSERT_TRUE(takeAnswer(&r.out, true, &a));
    EXPECT_EQ(446u, a.body.size());
    EXPECT_NE(std::string::npos, a.body.find(std::string("code:") + c.code + "<")) << c.code;
  }
}

TEST(HandlerkitRunTest, BadRequestsAreAnsweredWithFaults) {
  struct Case {
    const char* name;
    std::string input;
    // The code expected in the fault, as eight hexadecimal digits. The short body promises 500
    // bytes but sends 4, so it ends in the end-of-input code. The request without a length fails
    // with the same code as text that is not XML.
    const char* code;
  } cases[] = {
      {"not xml", "POST op HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", "00080101"},
      {"body shorter than its length", "POST op HTTP/1.1\r\nContent-Length: 500\r\n\r\n<a/>",
       "00040010"},
      {"no length", "POST op HTTP/1.1\r\n\r\n", "00080101"},
      {"unsafe charset",
       "POST op HTTP/1.1\r\nContent-Type: text/xml; charset=\"UTF-8\r\nX-Evil: 1\"\r\n"
       "Content-Length: " +
           std::to_string(envelope("<op/>").size()) + "\r\n\r\n" + envelope("<op/>"),
       "20000001"},
  };
  for (const Case& c : cases) {
    RunResult r = runService(c.input, [] {
      QuorvaneService s = makeService("stdio", 0);
      // echo is the default handler, so a request wrongly let through would come back as an
      // envelope and not as a fault.
      QuorvaneServiceRegisterMB(s, nullptr, echo, nullptr);
      return s;
    });
    Answer a;
    ASSERT_TRUE(takeAnswer(&r.out, true, &a)) << c.name;
    // No charset is repeated in any of these answers: three requests send none, and the one with a
    // line break inside its charset must not have it copied into a header line.
    EXPECT_EQ("Content-Type: text/xml\r\nContent-Length: 446\r\n", a.header) << c.name;
    EXPECT_NE(std::string::npos, a.body.find(std::string("code:") + c.code + "<"))
        << c.name << ": " << a.body;
  }
}

TEST(HandlerkitRunTest, OversizedOrInvalidLengthEndsTheRunWithAFault) {
  // One byte above the limit, a negative number, and a number too large for any integer type in
  // use.
  const char* lengths[] = {"1048577", "-1", "99999999999999999999999"};
  for (const char* length : lengths) {
    // Looping: the run must stop, since the unread body cannot be framed.
    std::string in = std::string("POST op HTTP/1.1\r\nContent-Length: ") + length + "\r\n\r\n" +
                     envelope("<op/>");
    RunResult r = runService(in, [] {
      QuorvaneService s = makeService("stdio", 1);
      QuorvaneServiceRegisterMB(s, nullptr, echo, nullptr);
      return s;
    });
    // One fault is written and then the run returns the code itself, unlike a handler failure,
    // after which a looping service goes on.
    EXPECT_EQ(0x10002, r.rc) << length;
    Answer a;
    ASSERT_TRUE(takeAnswer(&r.out, true, &a)) << length;
    EXPECT_NE(std::string::npos, a.body.find("code:00010002<")) << length;
    // A second answer would mean that the unread envelope had been taken for the next request.
    EXPECT_EQ("", r.out) << length;
  }
  // Exactly the limit is accepted (and then fails only as XML).
  std::string big(1048576, ' ');
  // Four characters replace four spaces, so the size stays exactly at the limit. The code expected
  // below differs from the out-of-range one, which shows that the length was accepted.
  big.replace(0, 4, "<a/>");
  std::string in = "POST op HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n" + big;
  RunResult r = runService(in, [] {
    QuorvaneService s = makeService("stdio", 0);
    QuorvaneServiceRegisterMB(s, nullptr, echo, nullptr);
    return s;
  });
  EXPECT_NE(std::string::npos, r.out.find("code:00080103<")) << r.out.substr(0, 600);
}

TEST(HandlerkitRunTest, HeaderReadIsBounded) {
  // The header never reaches its empty line, so only the size limit can stop the reading.
  std::string in = "POST op HTTP/1.1\r\nX: " + std::string(70000, 'a');
  RunResult r = runService(in, [] { return makeService("stdio", 0); });
  EXPECT_EQ(0x10002, r.rc);
  // Without a complete header no answer is written at all, not even a fault, and the code is only
  // returned.
  EXPECT_EQ("", r.out);
}

TEST(HandlerkitRunTest, CharsetIsAnsweredInDoubleQuotesAndUsed) {
  // An ISO-8859-1 request with e-acute, the charset in single quotes.
  std::string env =
      "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
      "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
      "<SOAP-ENV:Body><op>caf\xe9</op></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  // The e-acute is the single byte e9 in this charset, and env.size() counts it as one.
  std::string in =
      "POST op HTTP/1.1\r\nContent-Type: text/xml; charset='ISO-8859-1'\r\n"
      "Content-Length: " +
      std::to_string(env.size()) + "\r\n\r\n" + env;
  RunResult r = runService(in, [] {
    QuorvaneService s = makeService("stdio", 0);
    QuorvaneServiceRegisterMB(s, "op", echo, nullptr);
    return s;
  });
  EXPECT_EQ(0, r.rc);
  Answer a;
  ASSERT_TRUE(takeAnswer(&r.out, true, &a)) << r.out;
  EXPECT_EQ(0u, a.header.find("Content-Type: text/xml; charset=\"ISO-8859-1\"\r\n"));
  // The answer is converted back to the charset of the request. In UTF-8 the letter would be two
  // bytes and this search would fail.
  EXPECT_NE(std::string::npos, a.body.find("caf\xe9<")) << a.body;

  // Without a charset: "Content-Type: text/xml" alone.
  std::string plain = envelope("<op/>");
  // Cuts the Content-Type line out of the finished frame: the replacement starts right after the
  // request line and puts nothing in its place. The envelope keeps its own encoding declaration.
  RunResult p =
      runService(serviceRequest("op", plain)
                     .replace(std::string("POST op HTTP/1.1\r\n").size(),
                              std::string("Content-Type: text/xml; charset=UTF-8\r\n").size(), ""),
                 [] {
                   QuorvaneService s = makeService("stdio", 0);
                   QuorvaneServiceRegisterMB(s, "op", echo, nullptr);
                   return s;
                 });
  ASSERT_TRUE(takeAnswer(&p.out, true, &a));
  EXPECT_EQ(0u, a.header.find("Content-Type: text/xml\r\nContent-Length: "));
}

TEST(HandlerkitRunTest, LoopingAnswersEveryRequestUntilInputEnds) {
  std::string in = serviceRequest("a", envelope("<a/>")) + serviceRequest("b", envelope("<b/>")) +
                   serviceRequest("c", envelope("<c/>"));
  RunResult r = runService(in, [] {
    QuorvaneService s = makeService("stdio", 1);
    QuorvaneServiceRegisterMB(s, "a", answerWith, (void*)"ra|1");
    // The handler in the middle fails on purpose, to show that a fault does not end the loop and
    // that c is still answered.
    QuorvaneServiceRegisterMB(s, "b", failWith, (void*)3);
    QuorvaneServiceRegisterMB(s, "c", answerWith, (void*)"rc|3");
    return s;
  });
  EXPECT_EQ(0x40010, r.rc);  // the end of input ends the run
  Answer a, b, c;
  ASSERT_TRUE(takeAnswer(&r.out, true, &a));
  ASSERT_TRUE(takeAnswer(&r.out, true, &b));
  // The answers come in the order of the requests, so three calls in a row take them apart.
  ASSERT_TRUE(takeAnswer(&r.out, true, &c));
  EXPECT_NE(std::string::npos, a.body.find("<ra>1</ra>"));
  EXPECT_NE(std::string::npos, b.body.find("code:00000003<"));
  EXPECT_NE(std::string::npos, c.body.find("<rc>3</rc>"));
  EXPECT_EQ("", r.out);

  // Without the loop flag only the first request is served.
  RunResult once = runService(in, [] {
    // The same three requests are waiting on the input, and the two left over must stay
    // unanswered.
    QuorvaneService s = makeService("stdio", 0);
    QuorvaneServiceRegisterMB(s, nullptr, echo, nullptr);
    return s;
  });
  EXPECT_EQ(0, once.rc);
  ASSERT_TRUE(takeAnswer(&once.out, true, &a));
  EXPECT_EQ("", once.out);
}

TEST(HandlerkitRunTest, CgiReadsTheEnvironmentAndWritesNoStatusLine) {
  std::string env = envelope("<op>x</op>");
  RunResult r = runService(
      env,
      [] {
        QuorvaneService s = makeService("cgi", 0);
        QuorvaneServiceRegisterMB(s, "op", answerWith, (void*)"done|y");
        return s;
      },
      {"CONTENT_LENGTH=" + std::to_string(env.size()), "CONTENT_TYPE=text/xml; charset=\"UTF-8\""});
  EXPECT_EQ(0, r.rc);
  Answer a;
  // Passing false makes the header start at the first byte, so a status line in front would break
  // the comparison below.
  ASSERT_TRUE(takeAnswer(&r.out, false, &a)) << r.out;
  EXPECT_EQ(0u, a.header.find("Content-Type: text/xml; charset=\"UTF-8\"\r\n"));
  EXPECT_NE(std::string::npos, a.body.find("<done>y</done>"));

  // The length is refused on the value of the variable alone, although the input is much shorter.
  // No handler is needed because the request never gets that far.
  RunResult too_big =
      runService(env, [] { return makeService("cgi", 0); }, {"CONTENT_LENGTH=2000000"});
  EXPECT_EQ(0x10002, too_big.rc);
  ASSERT_TRUE(takeAnswer(&too_big.out, false, &a));
  EXPECT_NE(std::string::npos, a.body.find("code:00010002<"));
}

TEST(HandlerkitCreateTest, RefusesBadArguments) {
  // Starts with a pointer that is not NULL, so the checks below prove that a failed creation
  // clears it and does not just leave it alone.
  QuorvaneService s = reinterpret_cast<QuorvaneService>(&s);
  // Looping is refused for cgi when the service is created, not when it runs.
  EXPECT_EQ(0x20000001, QuorvaneServiceCreateMB(&s, "x", "cgi", 1));
  EXPECT_EQ(nullptr, s);
  s = reinterpret_cast<QuorvaneService>(&s);
  // Transport names are compared with their case.
  EXPECT_EQ(0x20000001, QuorvaneServiceCreateMB(&s, "x", "Stdio", 0));
  EXPECT_EQ(nullptr, s);
  EXPECT_EQ(0x20000001, QuorvaneServiceCreateMB(&s, "x", "socket", 0));
  EXPECT_EQ(0x20000001, QuorvaneServiceCreateMB(&s, "x", "", 0));
  EXPECT_EQ(0x20000001, QuorvaneServiceCreateMB(&s, "x", nullptr, 0));
  EXPECT_EQ(0x20000001, QuorvaneServiceCreateMB(&s, nullptr, "stdio", 0));
  EXPECT_EQ(0x20000001, QuorvaneServiceCreateMB(nullptr, "x", "stdio", 0));
  EXPECT_EQ(0x20000001, QuorvaneServiceCreateWC(&s, L"x", "cgi", 1));
  EXPECT_EQ(0x20000001, QuorvaneServiceCreateWC(&s, nullptr, "cgi", 0));

  // The registration check below needs a real service, so that the NULL handler is the only bad
  // argument.
  EXPECT_EQ(0, QuorvaneServiceCreateMB(&s, "x", "cgi", 0));
  EXPECT_EQ(0x20000001, QuorvaneServiceRegisterMB(s, "op", nullptr, nullptr));
  EXPECT_EQ(0x20000001, QuorvaneServiceRegisterMB(nullptr, "op", echo, nullptr));
  EXPECT_EQ(0x20000001, QuorvaneServiceRun(nullptr));
  EXPECT_EQ(0, QuorvaneServiceRelease(s));
  EXPECT_EQ(0, QuorvaneServiceRelease(nullptr));
}

TEST(HandlerkitRegisterTest, LaterRegistrationsReplaceEarlierOnes) {
  // Two requests in one looping run: the first reaches the named handler, the second has no
  // handler of its own and reaches the default one.
  std::string in =
      serviceRequest("op", envelope("<op/>")) + serviceRequest("zzz", envelope("<zzz/>"));
  RunResult r = runService(in, [] {
    QuorvaneService s = makeService("stdio", 1);
    QuorvaneServiceRegisterMB(s, "op", answerWith, (void*)"first|");
    QuorvaneServiceRegisterMB(s, "op", answerWith, (void*)"second|");
    QuorvaneServiceRegisterMB(s, nullptr, answerWith, (void*)"dfirst|");
    QuorvaneServiceRegisterMB(s, nullptr, answerWith, (void*)"dsecond|");
    return s;
  });
  Answer a, b;
  ASSERT_TRUE(takeAnswer(&r.out, true, &a));
  ASSERT_TRUE(takeAnswer(&r.out, true, &b));
  // Only the start of the tag is searched, since an empty element may be written as one tag or as
  // a pair.
  EXPECT_NE(std::string::npos, a.body.find("<second"));
  EXPECT_NE(std::string::npos, b.body.find("<dsecond"));
}

TEST(HandlerkitRegisterTest, WideCharacterNames) {
  // The request spells the name in UTF-8, where c3 a9 is the letter U+00E9. The wide name
  // registered below has to match it.
  std::string in = serviceRequest("caf\xc3\xa9", envelope("<caf\xc3\xa9/>"));
  RunResult r = runService(in, [] {
    QuorvaneService s = nullptr;
    // s is NULL after a failed creation, and returning it makes rc differ from the 0 expected
    // below.
    if (QuorvaneServiceCreateWC(&s, L"wide service", "stdio", 0) != 0) return s;
    QuorvaneServiceRegisterWC(s, L"caf\u00e9", answerWith, (void*)"wide|ok");
    return s;
  });
  EXPECT_EQ(0, r.rc);
  EXPECT_NE(std::string::npos, r.out.find("<wide>ok</wide>")) << r.out;
}

}  // namespace
