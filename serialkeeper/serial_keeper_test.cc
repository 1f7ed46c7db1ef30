/*
 * Tests the built server as a child process over its real TCP port. The fixture points
 * QUORVANE_ROOT at a scratch directory before a child starts, since the child inherits it and puts
 * its counter there; SerialKeeperRunner starts and stops the child, and fetchId acts as the
 * client. The port is fixed, so another server on it in the same network namespace would get in
 * the way.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "core/common/ports.h"
#include "platform/net.h"
#include "serialkeeper/testing/id_form.h"
#include "serialkeeper/testing/serial_keeper_runner.h"
#include "testing/files.h"
#include "testing/temp_root.h"

namespace Quorvane {
namespace {

using test::hasIdForm;
using test::readFile;
using test::SerialKeeperRunner;

// One connection the way the spool store makes it: send nothing, read once.
std::string fetchId(const std::string& address = "127.0.0.1") {
  int fd = platform::connectTcp(address, ports::kIdSource);
  if (fd < 0) return "<no connection>";
  char buffer[4097];
  // No second read follows, so an id that arrived in part would fail hasIdForm. A close without
  // data gives an empty string.
  ssize_t n = platform::recvSome(fd, buffer, 4096);
  platform::closeSocket(fd);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

class SerialKeeperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::makeTempDir("serial_keeper_test.");
    ASSERT_FALSE(root_.empty());
    setenv("QUORVANE_ROOT", root_.c_str(), 1);
    log_ = root_ + "/serialKeeper.log";
  }
  void TearDown() override {
    unsetenv("QUORVANE_ROOT");
    test::removeTree(root_);
    ASSERT_NE(0, access(root_.c_str(), F_OK));
  }
  std::string root_;
  std::string log_;
};

TEST_F(SerialKeeperTest, DistinctIdsForThousandConnectionsAndAcrossRestart) {
  std::set<std::string> ids;
  std::vector<std::string> last_counter(2);
  for (int run = 0; run < 2; ++run) {
    SerialKeeperRunner keeper;
    ASSERT_TRUE(keeper.start(log_)) << "run " << run;
    for (int i = 0; i < 1000; ++i) {
      std::string id = fetchId();
      ASSERT_TRUE(hasIdForm(id)) << id;
      ASSERT_TRUE(ids.insert(id).second) << "repeated id " << id;
      // Zero-padded hex of equal length sorts as text in the order of its values, so the strings
      // can be compared directly.
      last_counter[run] = id.substr(0, 16);
    }
    // Ends the child so the port and the state lock are free for the next run.
    keeper.stop();
    EXPECT_NE(std::string::npos, readFile(log_).find("serialKeeper: listening on port 7107\n"));
  }
  EXPECT_EQ(2000u, ids.size());
  // The counter half went on after the restart instead of starting over.
  EXPECT_GT(last_counter[1], last_counter[0]);
  // Shows that the child kept its state under the scratch root.
  EXPECT_EQ(0, access((root_ + "/Quorvane/var/serialKeeper/counter").c_str(), F_OK));
}

TEST_F(SerialKeeperTest, SecondInstanceEnds) {
  SerialKeeperRunner keeper;
  ASSERT_TRUE(keeper.start(log_));
  const std::string second_log = root_ + "/second.log";
  // Both share one QUORVANE_ROOT, and main opens the issuer before it binds the port, so the state
  // lock already ends the second one with 1.
  EXPECT_EQ(1, test::runSerialKeeperToEnd(second_log));
  EXPECT_NE(std::string::npos, readFile(second_log).find("*** E ***:SerialKeeper::main: "));
  EXPECT_FALSE(fetchId().empty());  // the first one still serves
}

// Needs the ip tool and the right to change interfaces.
TEST_F(SerialKeeperTest, RefusesNonLocalPeers) {
  // Two extra addresses on lo of this test's own network namespace: a
  // connection from one to the other is neither loopback nor self.
  ASSERT_EQ(0, system("ip addr add 10.77.0.1/32 dev lo && ip addr add 10.77.0.2/32 dev lo"));
  SerialKeeperRunner keeper;
  ASSERT_TRUE(keeper.start(log_));

  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, "10.77.0.1", &from.sin_addr);
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(ports::kIdSource);
  inet_pton(AF_INET, "10.77.0.2", &to.sin_addr);
  // Succeeds even for a refused peer: the kernel completes the handshake before the server accepts
  // and looks at the address.
  ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)));
  char buffer[64];
  EXPECT_EQ(0, recv(fd, buffer, sizeof(buffer), 0));  // closed without an id
  close(fd);

  EXPECT_FALSE(fetchId().empty());
  EXPECT_FALSE(fetchId("10.77.0.2").empty());  // own address as source: local
  keeper.stop();
  EXPECT_NE(std::string::npos,
            readFile(log_).find("*** W ***:SerialKeeper::run: connection refused, peer not local. "
                                "peer=[10.77.0.1]\n"));
}

}  // namespace
}  // namespace Quorvane
