// Requests that succeed leave no error line in any log, the server
// processes' and the web server's:
// an error line is written only when something failed, so a real failure
// stands out. The whole server runs, lighttpd in front, in a network
// namespace of its own.

#include <dirent.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e/server_rig.h"
#include "e2e/socket_service.h"
#include "e2e/test_envelopes.h"
#include "gtest/gtest.h"
#include "testing/files.h"

namespace Quorvane {
namespace e2e {
namespace {

// Every log file of the server processes with its content, and the web
// server's logs (entryGate's lines among them) under "http/".
std::map<std::string, std::string> logs(const std::string& root) {
  std::map<std::string, std::string> found;
  const std::string dir = root + "/Quorvane/var/log/";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return found;
  while (struct dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") found[name] = test::readSettledFile(dir + name, 300);
  }
  closedir(d);
  for (const char* name : {"error.log", "cgi-error.log"}) {
    found[std::string("http/") + name] = test::readFile(root + "/http/" + name);
  }
  return found;
}

// The forms of the system's error lines, and words that only a failure
// line carries.
bool isErrorLine(const std::string& line) {
  for (const char* mark :
       {"*** E ***", "** E **", "*** ERROR", "[[Error", "Error:", "error", " failed", "FAILURE"}) {
    if (line.find(mark) != std::string::npos) return true;
  }
  return false;
}

// The error lines each log gained since `before`.
std::string newErrorLines(const std::map<std::string, std::string>& before,
                          const std::map<std::string, std::string>& after) {
  std::string found;
  for (const auto& [name, text] : after) {
    auto old = before.find(name);
    size_t from = old != before.end() && text.compare(0, old->second.size(), old->second) == 0
                      ? old->second.size()
                      : 0;
    for (size_t at = from; at < text.size();) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      if (isErrorLine(line)) found += name + ": " + line + "\n";
      at = end + 1;
    }
  }
  return found;
}

std::string messageIdOf(const std::string& receipt) {
  const std::string open = "message_id>";
  size_t at = receipt.find(open);
  if (at == std::string::npos) return "";
  at += open.size();
  return receipt.substr(at, receipt.find('<', at) - at);
}

TEST(QuietLogs, SuccessfulRequestsWriteNoErrorLine) {
  SocketService socket_service(kSocketServicePort);
  ASSERT_TRUE(socket_service.ok());
  ServerRig rig;
  ServerRig::Options options;
  options.ssml = testServiceDescriptions();
  ASSERT_TRUE(rig.start(options)) << rig.error();
  const std::map<std::string, std::string> before = logs(rig.root());
  ASSERT_FALSE(before.empty());

  // Synchronous: a program over standard I/O and a socket service.
  HttpReply reply = rig.post(echoRequest("quiet"));
  EXPECT_NE(reply.body.find("quiet"), std::string::npos) << reply.body;
  reply = rig.post(socketRequest("socketCall"));
  EXPECT_NE(reply.body.find("<received>"), std::string::npos) << reply.body;

  // Asynchronous: the receipt, then polls until the answer is there.
  reply = rig.post(asyncSlowRequest(0, "quiet async"));
  const std::string id = messageIdOf(reply.body);
  ASSERT_FALSE(id.empty()) << reply.body;
  std::string answer;
  for (int i = 0; i < 100 && answer.find("quiet async") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    answer = rig.post(pollRequest(id)).body;
  }
  EXPECT_NE(answer.find("quiet async"), std::string::npos) << answer;

  const std::map<std::string, std::string> after = logs(rig.root());
  // The requests were logged (what is checked is there)...
  for (const char* name :
       {"frontHub.log", "callHub_sync.log", "callHub_async.log", "replyStore.log"}) {
    ASSERT_EQ(after.count(name), 1u) << name;
    EXPECT_GT(after.at(name).size(), before.count(name) ? before.at(name).size() : 0) << name;
  }
  EXPECT_NE(after.at("http/error.log").find("server started"), std::string::npos);
  // ...and nothing of it is an error.
  EXPECT_EQ("", newErrorLines(before, after));
}

}  // namespace
}  // namespace e2e
}  // namespace Quorvane
