// Hostile clients end to end: envelopes shaped to make a parse quadratic,
// and a local process that holds idle connections to the server. Neither
// may cost a normal client more than a moment. Every process is real; the
// test runs in a network namespace of its own.

#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "core/common/ports.h"
#include "e2e/server_rig.h"
#include "e2e/shared_rig_test.h"
#include "e2e/test_envelopes.h"
#include "gtest/gtest.h"

namespace Quorvane {
namespace e2e {
namespace {

// The descriptor limit the server processes run with: the common default,
// which the idle connections below exceed.
const rlim_t kServerDescriptorLimit = 1024;
const int kIdleConnections = 1100;
const int kFrontHubPort = ports::kFrontHub;

class HostileTest : public SharedRigTest {
 protected:
  static void SetUpTestSuite() {
    struct rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    saved_limit_ = limit;
    if (limit.rlim_cur > kServerDescriptorLimit) limit.rlim_cur = kServerDescriptorLimit;
    setrlimit(RLIMIT_NOFILE, &limit);  // inherited by every server process
    ServerRig::Options options;
    options.ssml = testServiceDescriptions();
    startRig(options);
    setrlimit(RLIMIT_NOFILE, &saved_limit_);
  }

  // Posts body; the time it took.
  static std::chrono::milliseconds timedPost(const std::string& body, HttpReply* reply) {
    auto begin = std::chrono::steady_clock::now();
    *reply = rig_->post(body);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 begin);
  }

  static struct rlimit saved_limit_;
};

struct rlimit HostileTest::saved_limit_;

// An echo request whose Body element carries count attributes, or count
// namespace declarations.
std::string crowdedRequest(int count, bool declarations) {
  std::string tag = "<m:echo xmlns:m=\"urn:quorvane:examples:echo\"";
  for (int i = 0; i < count; ++i) {
    tag += declarations ? " xmlns:p" + std::to_string(i) + "=\"u" + std::to_string(i) + "\""
                        : " a" + std::to_string(i) + "=\"\"";
  }
  std::string request = echoRequest("crowded");
  const std::string plain = "<m:echo xmlns:m=\"urn:quorvane:examples:echo\"";
  return request.replace(request.find(plain), plain.size(), tag);
}

TEST_F(HostileTest, CrowdedElementsAreRefusedAtOnce) {
  const struct {
    int count;
    bool declarations;
  } cases[] = {{100000, false}, {30000, true}};
  for (const auto& c : cases) {
    std::string request = crowdedRequest(c.count, c.declarations);
    ASSERT_LT(request.size(), 1048576u);
    HttpReply reply;
    std::chrono::milliseconds took = timedPost(request, &reply);
    EXPECT_EQ(200, reply.status) << reply.raw_head;
    EXPECT_NE(std::string::npos, reply.body.find("SOAP-ENV:Server.RequestInvalid"))
        << c.count << ": " << reply.body;
    EXPECT_LT(took.count(), 1000) << c.count;
  }
  // Within the bounds the request is served as usual.
  HttpReply reply;
  timedPost(crowdedRequest(256, false), &reply);
  EXPECT_NE(std::string::npos, reply.body.find("crowded")) << reply.body;
  EXPECT_EQ(std::string::npos, reply.body.find("Fault")) << reply.body;
}

// A child process that connects count times to port on 127.0.0.1, sends
// nothing and waits to be killed. Returns its pid once it holds them.
pid_t holdIdleConnections(int port, int count) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t pid = fork();
  if (pid != 0) {
    close(ready[1]);
    char byte = 0;
    ssize_t n = read(ready[0], &byte, 1);
    close(ready[0]);
    return n == 1 ? pid : -1;
  }
  close(ready[0]);
  struct rlimit limit;
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < count; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) break;
  }
  char byte = 1;
  if (write(ready[1], &byte, 1) != 1) _exit(1);
  for (;;) pause();
}

TEST_F(HostileTest, IdleConnectionsDoNotDelayANormalRequest) {
  HttpReply reply;
  std::chrono::milliseconds before = timedPost(echoRequest("before"), &reply);
  ASSERT_NE(std::string::npos, reply.body.find("before")) << reply.body;

  pid_t idle = holdIdleConnections(kFrontHubPort, kIdleConnections);
  ASSERT_GT(idle, 0);
  for (int i = 0; i < 3; ++i) {
    std::chrono::milliseconds took = timedPost(echoRequest("among idle ones"), &reply);
    EXPECT_NE(std::string::npos, reply.body.find("among idle ones")) << reply.body;
    EXPECT_LT(took.count(), before.count() + 1000) << "request " << i;
  }
  kill(idle, SIGKILL);
  waitpid(idle, nullptr, 0);
}

}  // namespace
}  // namespace e2e
}  // namespace Quorvane
