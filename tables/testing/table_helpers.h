#ifndef QUORVANE_TABLES_TESTING_TABLE_HELPERS_H_
#define QUORVANE_TABLES_TESTING_TABLE_HELPERS_H_

// Helpers of the table tests: a private QUORVANE_ROOT with a server.conf
// naming a spool and a table directory below it; file I/O from the shared
// test support.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/channel/channel_descriptor.h"
#include "testing/envelope_text.h"
#include "testing/files.h"
#include "testing/server_conf.h"
#include "testing/temp_root.h"

namespace Quorvane {
namespace tables_testing {

using test::fileExists;
using test::readFile;
using test::writeFile;

// A fresh root below /tmp, set as QUORVANE_ROOT, with "spool/" and
// "table/" directories named by its server.conf (no table directory when
// with_table_dir is false).
class TestRoot {
 public:
  explicit TestRoot(bool with_table_dir = true) {
    root_ = test::makeTempDir("qv-tables-");
    ::setenv("QUORVANE_ROOT", root_.c_str(), 1);
    for (const char* dir : {"/quorvane", "/quorvane/etc", "/Quorvane", "/Quorvane/var",
                            "/Quorvane/var/log", "/log", "/spool", "/table"}) {
      ::mkdir((root_ + dir).c_str(), 0700);
    }
    test::ServerConf conf;
    conf.logPath(root_ + "/log/").spoolPath(spoolDir());
    if (with_table_dir) conf.tablePath(root_ + "/table");
    conf.writeUnder(root_);
  }
  ~TestRoot() { test::removeTree(root_); }
  TestRoot(const TestRoot&) = delete;
  TestRoot& operator=(const TestRoot&) = delete;

  const std::string& path() const { return root_; }
  std::string spoolDir() const { return root_ + "/spool/"; }
  std::string tableDir() const { return root_ + "/table/"; }

  // Places a spool file the way the spool store reads it back.
  void putSpoolFile(const std::string& id, const std::string& text) const {
    writeFile(spoolDir() + id, text);
  }

 private:
  std::string root_;
};

// The two ends of a channel: the table's descriptor and its peer.
class ChannelPair {
 public:
  ChannelPair() {
    int fds[2];
    EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    mine_ = fds[0];
    peer_ = fds[1];
    channel.setReadFd(mine_);
    channel.setWriteFd(mine_);
  }
  ~ChannelPair() {
    ::close(mine_);
    if (peer_ >= 0) ::close(peer_);
  }
  void send(const std::string& text) {
    ASSERT_EQ(static_cast<ssize_t>(text.size()), ::write(peer_, text.data(), text.size()));
  }
  void closePeerWriting() { ::shutdown(peer_, SHUT_WR); }
  // One message the table wrote, while it still uses the channel.
  std::string receiveOnce() {
    char buffer[4096];
    ssize_t n = ::read(peer_, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }
  // What the table wrote, once it is done with the channel.
  std::string received() {
    ::shutdown(mine_, SHUT_WR);
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(peer_, buffer, sizeof buffer)) > 0) text.append(buffer, n);
    return text;
  }

  ChannelDescriptor channel;

 private:
  int mine_ = -1;
  int peer_ = -1;
};

// A header block envelope with the given children.
inline std::string envelopeWith(const std::string& block, const std::string& body) {
  return test::soapEnvelopeWithBlock(block, body);
}

}  // namespace tables_testing
}  // namespace Quorvane

#endif  // QUORVANE_TABLES_TESTING_TABLE_HELPERS_H_
