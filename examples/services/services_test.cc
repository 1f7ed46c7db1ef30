/*
 * Runs the example services as child processes and checks the HTTP answers they write to standard
 * output. request builds a POST around a SOAP envelope, call feeds it to a program and collects
 * the output, and bodyOf cuts the body off its header for the checks. call also requires exit code
 * 0, so each test covers a normal process end as well. EXAMPLE_SERVICES_DIR must name the
 * directory of the built programs.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

std::string program(const char* name) { return std::string(EXAMPLE_SERVICES_DIR) + "/" + name; }

const char kOpen[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
    "<soap:Header><h>1</h></soap:Header><soap:Body>";
const char kClose[] = "</soap:Body></soap:Envelope>";

std::string request(const std::string& op, const std::string& body) {
  std::string env = kOpen + body + kClose;
  // Content-Length counts bytes, which is what env.size() gives: the accented letter in the echo
  // test adds 2.
  return "POST " + op +
         " HTTP/1.1\r\nContent-Type: text/xml; charset=UTF-8\r\n"
         "Content-Length: " +
         std::to_string(env.size()) + "\r\n\r\n" + env;
}

// Runs the program as callHub does: the request in one write, the input
// left open, the answer read until the program closes its output.
std::string call(const std::vector<std::string>& argv, const std::string& input,
                 bool close_input = false) {
  int in[2], out[2];
  EXPECT_EQ(0, pipe(in));
  EXPECT_EQ(0, pipe(out));
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[0]);
    // An inherited write end would keep the child's own input open, so it could never see the end
    // of it.
    close(in[1]);
    close(out[0]);
    close(out[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only when execv fails; _exit skips the test runner's exit handlers, and 127 then
    // fails the status check in the parent.
    _exit(127);
  }
  close(in[0]);
  // While the parent held this write end, read would never return 0 after the child exits.
  close(out[1]);
  EXPECT_EQ(static_cast<ssize_t>(input.size()), write(in[1], input.data(), input.size()));
  if (close_input) close(in[1]);
  std::string answer;
  char buf[2048];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof(buf))) > 0) answer.append(buf, n);
  close(out[0]);
  if (!close_input) close(in[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Exit code 0 also tells that the sanitizer builds found no leak.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return answer;
}

// The body of the first answer in text, checked against its Content-Length.
std::string bodyOf(const std::string& text) {
  EXPECT_EQ(0u, text.find("HTTP/1.1 200 OK\r\n")) << text;
  size_t end = text.find("\r\n\r\n");
  size_t cl = text.find("Content-Length: ");
  if (end == std::string::npos || cl == std::string::npos) return "";
  std::string body = text.substr(end + 4);
  // 16 is the length of "Content-Length: "; stoul stops at the line end after the digits.
  EXPECT_EQ(std::stoul(text.substr(cl + 16)), body.size()) << text;
  return body;
}

TEST(ExampleServicesTest, EchoAnswersTheRequestBody) {
  std::string answer =
      call({program("echoService")},
           request("echo", "<m:echo xmlns:m=\"urn:example\"><text>h\xc3\xa9llo</text></m:echo>"));
  std::string body = bodyOf(answer);
  EXPECT_NE(std::string::npos, body.find("<text>h\xc3\xa9llo</text>")) << body;
  EXPECT_NE(std::string::npos, body.find("urn:example")) << body;
  EXPECT_EQ(std::string::npos, body.find("<h>1</h>")) << body;  // no request header
  EXPECT_NE(std::string::npos, body.find("Envelope")) << body;
}

TEST(ExampleServicesTest, EchoLoopsWhenAsked) {
  std::string in = request("a", "<a>1</a>") + request("b", "<b>2</b>");
  // Closing the input gives the loop its end of stream, so the program can exit with 0 after the
  // second answer.
  std::string answer = call({program("echoService"), "--loop"}, in, true);
  size_t first = answer.find("<a>1</a>");
  size_t second = answer.find("<b>2</b>");
  EXPECT_NE(std::string::npos, first);
  EXPECT_NE(std::string::npos, second);
  EXPECT_LT(first, second);
}

TEST(ExampleServicesTest, SlowSleepsAsToldThenEchoes) {
  struct Case {
    std::vector<std::string> argv;
    std::string body;
    double min_seconds, max_seconds;
  } cases[] = {
      {{program("slowService")}, "<slow><seconds>1</seconds></slow>", 1.0, 10.0},
      {{program("slowService"), "1"}, "<slow/>", 1.0, 10.0},
      {{program("slowService"), "30"}, "<slow><seconds>0</seconds></slow>", 0.0, 10.0},
      {{program("slowService")}, "<slow><seconds>-3</seconds></slow>", 0.0, 10.0},
  };
  // The third row shows that the request's 0 beats the argument 30; in the fourth, -3 is rejected
  // for its minus sign and the default 0 applies.
  for (const Case& c : cases) {
    auto start = std::chrono::steady_clock::now();
    std::string answer = call(c.argv, request("slow", c.body));
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(took, c.min_seconds) << c.body;
    EXPECT_LT(took, c.max_seconds) << c.body;
    EXPECT_NE(std::string::npos, bodyOf(answer).find("<slow")) << c.body;
  }
}

}  // namespace
