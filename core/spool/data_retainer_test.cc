/*
 * Runs the spool store on real files in a temporary directory, with a small TCP server standing in
 * as the source of new ids. A test scripts the ids it wants, calls the store, then compares return
 * values, error-stream lines and the bytes on disk. The server must be up before a put, since put
 * asks it for an id; get, update and del take their id from the container and need no server. Port
 * and error stream are process-wide, so the tests here cannot overlap within one process.
 */
#include "core/spool/data_retainer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/common/ports.h"
#include "platform/net.h"
#include "testing/files.h"
#include "testing/temp_root.h"

namespace Quorvane {
namespace {

// A scripted id source on port 7107: each connection gets the next
// scripted answer, or a fresh counter id when the script is empty. An
// answer of kHangUp closes without sending.
class FakeIdSource {
 public:
  // The hex escape ends at "h", which is no hex digit, so the text is byte 1 followed by "hang
  // up".
  static constexpr const char* kHangUp = "\x01hang up";

  // The port is listening before the thread starts, so a client may connect as soon as the
  // constructor returns.
  FakeIdSource() {
    EXPECT_EQ(platform::ListenResult::kOk, platform::listenTcp(ports::kIdSource, 64, &listen_fd_));
    thread_ = std::thread([this] { serve(); });
  }
  // The shutdown makes the blocked accept in serve() fail, which ends its loop. The descriptor is
  // closed only after the join, so the thread never uses a number that has been closed or given to
  // another file.
  ~FakeIdSource() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    platform::closeSocket(listen_fd_);
  }
  void script(const std::vector<std::string>& answers) {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& a : answers) script_.push_back(a);
  }

 private:
  // Serves one connection at a time, so answers go out in the order connections are accepted. With
  // the script {"e1"} the first connection gets "e1" and the next "id-1". The lock covers only the
  // choice of answer, not the sending, so script() does not wait for a slow client.
  void serve() {
    for (;;) {
      int fd = platform::acceptConnection(listen_fd_);
      if (fd < 0) return;
      std::string answer;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (script_.empty()) {
          answer = "id-" + std::to_string(++counter_);
        } else {
          answer = script_.front();
          script_.pop_front();
        }
      }
      if (answer != kHangUp) platform::sendAll(fd, answer.data(), answer.size());
      platform::closeSocket(fd);
    }
  }

  int listen_fd_ = -1;
  // Started in the constructor body, when the members below are already initialised. Starting it
  // in the initialiser list would let serve() use the mutex and script before they exist.
  std::thread thread_;
  std::mutex mu_;
  std::deque<std::string> script_;
  int counter_ = 0;
};

using test::readFile;
using test::writeFile;

// lstat: a symbolic link counts even when it leads nowhere.
bool fileExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The names in a directory, for "nothing else was touched" checks.
std::set<std::string> listing(const std::string& dir) {
  std::set<std::string> names;
  // The -A option also lists names starting with a dot, so a leftover ".update." temporary file
  // would show up.
  FILE* p = popen(("ls -A " + dir).c_str(), "r");
  // Holds a 255-byte name with its line feed and NUL, so such a name is not split over two reads.
  char line[512];
  while (p != nullptr && fgets(line, sizeof(line), p) != nullptr) {
    std::string name(line);
    if (!name.empty() && name.back() == '\n') name.pop_back();
    names.insert(name);
  }
  if (p != nullptr) pclose(p);
  return names;
}

class SpoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::makeTempDir("spool_test.");
    ASSERT_FALSE(root_.empty());
    spool_ = root_ + "/spool/";  // ends in "/", as configured directories do
    ASSERT_EQ(0, ::mkdir(spool_.c_str(), 0755));
    // Sits beside the spool directory, where the id "../secret" would lead if it were used as a
    // path.
    writeFile(root_ + "/secret", "outside");
  }
  void TearDown() override {
    test::removeTree(root_);
    ASSERT_FALSE(fileExists(root_));
  }

  // Runs op with the error stream captured; returns what was written.
  template <typename Op>
  std::string captured(Op op) {
    ::testing::internal::CaptureStderr();
    op();
    return ::testing::internal::GetCapturedStderr();
  }

  std::string root_;
  std::string spool_;
};

TEST_F(SpoolTest, TextModeBytesOnDiskAndExactReadBack) {
  FakeIdSource source;
  // The literal is split after \x1a because the "a" of "after" would otherwise be read as another
  // hex digit. The NUL case passes its length, as a plain literal would end at the NUL.
  const struct {
    std::string text;
    std::string disk;
  } cases[] = {
      {"a\nb\n", "a\r\nb\r\n"},
      {"a\r\nb", "a\r\r\nb"},
      {"lone\rcr\x1a"
       "after ctrl-z",
       "lone\rcr\x1a"
       "after ctrl-z"},
      {"\n", "\r\n"},
      {std::string("nul\0inside\n", 11), std::string("nul\0inside\r\n", 12)},
  };
  for (const auto& c : cases) {
    DataRetainer store(spool_);
    DataContainer in(c.text);
    // put returns the length before line feeds are expanded: "a\nb\n" gives 4 although 6 bytes
    // reach the disk.
    EXPECT_EQ(static_cast<int>(c.text.size()), store.put(in));
    const std::string id = in.getId().toString();
    EXPECT_EQ(c.disk, readFile(spool_ + "/" + id));  // spool//id
    // The braces around the id matter: with parentheses this line would declare a function.
    DataContainer out(DataRetainer::Id{id});
    EXPECT_EQ(0, store.get(out));
    EXPECT_EQ(c.text, out.getData());
  }
}

TEST_F(SpoolTest, EmptyDataKeepsTheNewIdAndWritesNoFile) {
  FakeIdSource source;
  source.script({"e1"});
  DataRetainer store(spool_);
  DataContainer in{std::string()};
  EXPECT_EQ("output data not set\n", captured([&] { EXPECT_EQ(0, store.put(in)); }));
  // put sets the id on the container before it looks at the data, so the id is there although no
  // file is.
  EXPECT_EQ("e1", in.getId().toString());
  EXPECT_FALSE(fileExists(spool_ + "e1"));
  DataContainer out(in.getId());
  // A missing file is silent: get returns at its exists() test, before the code that prints an
  // error.
  EXPECT_EQ("", captured([&] { EXPECT_EQ(-1, store.get(out)); }));

  // update of an existing file with empty data: 0, file unchanged.
  writeFile(spool_ + "e2", "kept");
  DataContainer empty(DataRetainer::Id{"e2"});
  EXPECT_EQ("output data not set\n", captured([&] { EXPECT_EQ(0, store.update(empty)); }));
  EXPECT_EQ("kept", readFile(spool_ + "e2"));
}

// No id source runs here, so the connect is refused. The first line comes from getNewId, the
// second from put, which rejects the id before touching the container; that is why "old" stays.
TEST_F(SpoolTest, MissingIdSource) {
  DataRetainer store(spool_);
  DataContainer in(DataRetainer::Id{"old"}, "text");
  EXPECT_EQ("*** E ***:SerialKeeper::getNewId connect failed\ninvalid id\n",
            captured([&] { EXPECT_EQ(-1, store.put(in)); }));
  EXPECT_EQ("old", in.getId().toString());
  EXPECT_TRUE(listing(spool_).empty());
}

TEST_F(SpoolTest, HostileIdsFromTheSourceWriteNothing) {
  FakeIdSource source;
  // The 256-byte entry is one over the limit, and the two ending in a line feed show that an id is
  // rejected, not trimmed.
  const std::vector<std::string> hostile = {FakeIdSource::kHangUp,
                                            "<invalid>",
                                            "../secret",
                                            "..",
                                            ".",
                                            "a/b",
                                            "a\\b",
                                            "x\ty",
                                            "x\r\n",
                                            "line\n",
                                            std::string(256, 'a'),
                                            "\x7f"};
  source.script(hostile);
  for (const auto& id : hostile) {
    DataRetainer store(spool_);
    DataContainer in("payload");
    EXPECT_EQ("invalid id\n", captured([&] { EXPECT_EQ(-1, store.put(in)); })) << id;
    EXPECT_EQ("", in.getId().toString());
  }
  EXPECT_TRUE(listing(spool_).empty());
  EXPECT_EQ("outside", readFile(root_ + "/secret"));
  EXPECT_EQ((std::set<std::string>{"secret", "spool"}), listing(root_));

  // The longest valid id works.
  source.script({std::string(255, 'b')});
  // The file takes the id as its whole name, with no suffix, so 255 bytes still fit the usual file
  // name limit.
  DataRetainer store(spool_);
  DataContainer in("x");
  EXPECT_EQ(1, store.put(in));
}

TEST_F(SpoolTest, InvalidIdsTouchNoFile) {
  DataRetainer store(spool_);
  // The id with an inner NUL has its length given as 7; as a C path it would be cut to "sec".
  const std::vector<std::string> ids = {
      "", "<invalid>", "../secret", "..", ".", std::string("sec\0ret", 7), "a\tb"};
  for (const auto& text : ids) {
    DataRetainer::Id id(text);
    EXPECT_FALSE(id.isValid());
    DataContainer c(id, "overwrite");
    EXPECT_EQ("", captured([&] {
                EXPECT_EQ(-1, store.get(c));
                EXPECT_EQ(-1, store.update(c));
                EXPECT_EQ(-1, store.del(id));
                EXPECT_EQ(-1, store.delget(c));
                EXPECT_FALSE(store.exists(id));
              }));
    EXPECT_EQ("overwrite", c.getData());
  }
  EXPECT_EQ("outside", readFile(root_ + "/secret"));
  EXPECT_TRUE(DataRetainer::Id().fromString("ok-1"));
  EXPECT_FALSE(DataRetainer::Id().fromString("<invalid>"));
}

TEST_F(SpoolTest, RepeatedIdFailsInsteadOfOverwriting) {
  FakeIdSource source;
  source.script({"same", "same"});
  DataRetainer store(spool_);
  DataContainer first("first");
  EXPECT_EQ(5, store.put(first));
  DataContainer second("second");
  // The path carries two slashes because the store adds its own "/" to a directory that already
  // ends in one.
  EXPECT_EQ("can't open output file \"" + spool_ + "/same\"\n",
            captured([&] { EXPECT_EQ(-1, store.put(second)); }));
  EXPECT_EQ("first", readFile(spool_ + "same"));

  // update still rewrites.
  DataContainer changed(DataRetainer::Id{"same"}, "new\n");
  EXPECT_EQ(4, store.update(changed));
  EXPECT_EQ("new\r\n", readFile(spool_ + "same"));
}

TEST_F(SpoolTest, GetUpdateDelOfPlainIds) {
  DataRetainer store(spool_);
  DataContainer none(DataRetainer::Id{"42"});
  EXPECT_EQ("", captured([&] {
              EXPECT_EQ(-1, store.get(none));
              EXPECT_EQ(-1, store.update(none));
              EXPECT_EQ(-1, store.del(none.getId()));
            }));
  EXPECT_FALSE(fileExists(spool_ + "42"));  // update does not create

  writeFile(spool_ + "empty", "");
  DataContainer empty(DataRetainer::Id{"empty"}, "stale");
  // An empty file is a successful read, and it replaces the old data instead of leaving "stale" in
  // place.
  EXPECT_EQ(0, store.get(empty));
  EXPECT_EQ("", empty.getData());

  writeFile(spool_ + "d", "x\r\ny");
  DataContainer d(DataRetainer::Id{"d"});
  EXPECT_TRUE(store.exists(d.getId()));
  EXPECT_EQ(0, store.delget(d));
  EXPECT_EQ("x\ny", d.getData());
  EXPECT_FALSE(fileExists(spool_ + "d"));
  EXPECT_EQ(-1, store.del(d.getId()));
}

TEST_F(SpoolTest, DoubledSeparatorAndMissingDirectory) {
  FakeIdSource source;
  source.script({"42"});
  DataRetainer store(root_ + "/missing/");
  DataContainer in("x");
  EXPECT_EQ("can't open output file \"" + root_ + "/missing//42\"\n",
            captured([&] { EXPECT_EQ(-1, store.put(in)); }));
  EXPECT_EQ("42", in.getId().toString());
}

TEST_F(SpoolTest, AttributesAndDirectory) {
  FakeIdSource source;
  // The process id keeps runs that share /tmp from meeting on the same name, which put would
  // refuse.
  const std::string id = "spool_test_" + std::to_string(getpid());
  source.script({id, "b1"});
  DataRetainer tmp(std::map<int, std::string>{{2, "ignored"}});
  DataContainer in("in tmp");
  EXPECT_EQ(6, tmp.put(in));
  EXPECT_EQ("in tmp", readFile("/tmp/" + id));
  ::unlink(("/tmp/" + id).c_str());

  DataRetainer store(std::map<int, std::string>{{1, spool_}});
  // The new map replaces the old one, but the directory changes only when key 1 is present.
  EXPECT_EQ(0, store.setAttributes({{3, "/nowhere"}}));  // no key 1: directory kept
  DataContainer b("b");
  EXPECT_EQ(1, store.put(b));
  EXPECT_EQ("b", readFile(spool_ + "b1"));
}

TEST_F(SpoolTest, FailedReadsAndWritesReportFailure) {
  // An id naming a directory.
  ASSERT_EQ(0, ::mkdir((spool_ + "dir").c_str(), 0755));
  DataRetainer store(spool_);
  DataContainer dir(DataRetainer::Id{"dir"}, "x");
  // A directory opens for reading, so exists() accepts it and the failure comes only at the read.
  EXPECT_EQ("can't read input file \"" + spool_ + "/dir\"\n",
            captured([&] { EXPECT_EQ(-1, store.get(dir)); }));
  EXPECT_EQ("x", dir.getData());
  // The temporary file is written in full; the rename over a directory then fails and the
  // temporary file is removed.
  EXPECT_EQ("can't open output file \"" + spool_ + "/dir\"\n",
            captured([&] { EXPECT_EQ(-1, store.update(dir)); }));
  EXPECT_EQ((std::set<std::string>{"dir"}), listing(spool_));
}

// A disk that fills up during the write, by a file size limit: a failed put
// leaves no file, a failed update keeps the old text and leaves no
// temporary file, and both work again once there is room.
TEST_F(SpoolTest, FullDiskLeavesNoDebris) {
  FakeIdSource source;
  source.script({"new-1", "new-2"});
  writeFile(spool_ + "old", "kept\r\n");
  const std::string big(64 * 1024, 'x');

  DataRetainer store(spool_);
  DataContainer put(big);
  DataContainer update(DataRetainer::Id{"old"}, big);
  std::string put_line, update_line;
  {
    // The limit lasts only to the closing brace, as the retries below must write 65536 bytes. The
    // failed put has already used up "new-1", so the retry gets "new-2".
    test::FileSizeLimit full(4096);
    ASSERT_TRUE(full.ok());
    put_line = captured([&] { EXPECT_EQ(-1, store.put(put)); });
    update_line = captured([&] { EXPECT_EQ(-1, store.update(update)); });
  }

  EXPECT_EQ("can't write output file \"" + spool_ + "/new-1\"\n", put_line);
  EXPECT_EQ("can't write output file \"" + spool_ + "/old\"\n", update_line);
  EXPECT_EQ((std::set<std::string>{"old"}), listing(spool_));
  EXPECT_EQ("kept\r\n", readFile(spool_ + "old"));

  DataContainer again(big);
  EXPECT_EQ(static_cast<int>(big.size()), store.put(again));
  EXPECT_EQ(static_cast<int>(big.size()), store.update(update));
  EXPECT_EQ(big, readFile(spool_ + "old"));
  EXPECT_EQ((std::set<std::string>{"old", "new-2"}), listing(spool_));
}

// Spool files are shared with the web server's CGI program through their
// group and with nobody else, whatever the writer's umask.
TEST_F(SpoolTest, FilesAreReadableByOwnerAndGroupOnly) {
  FakeIdSource source;
  source.script({"m1"});
  // This umask would cut 0660 to 0600, and the later umask of 0 would let extra bits through. Both
  // are tried because update makes a new file, whose mode has to be set again.
  const mode_t saved = ::umask(0077);
  DataRetainer store(spool_);
  DataContainer in("text");
  EXPECT_EQ(4, store.put(in));
  // A failed stat yields 0 instead of ending the test, so the saved umask is restored before any
  // ASSERT can return early.
  const mode_t after_put = [&] {
    struct stat st;
    return ::stat((spool_ + "m1").c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }();
  ::umask(0);
  DataContainer changed(DataRetainer::Id{"m1"}, "changed");
  EXPECT_EQ(7, store.update(changed));
  ::umask(saved);
  struct stat st;
  ASSERT_EQ(0, ::stat((spool_ + "m1").c_str(), &st));
  EXPECT_EQ(0660u, after_put);
  EXPECT_EQ(0660u, st.st_mode & 07777);
  EXPECT_EQ("changed", readFile(spool_ + "m1"));
}

TEST_F(SpoolTest, ConcurrentPutsGetDistinctFiles) {
  FakeIdSource source;
  std::vector<std::thread> threads;
  std::mutex mu;
  std::set<std::string> ids;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // Each put has its own store, since one object belongs to one thread at a time; only the
        // id set is shared and needs the lock.
        DataRetainer store(spool_);
        const std::string text = "t" + std::to_string(t) + "\n" + std::to_string(i);
        DataContainer c(text);
        ASSERT_EQ(static_cast<int>(text.size()), store.put(c));
        DataContainer back(c.getId());
        ASSERT_EQ(0, store.get(back));
        ASSERT_EQ(text, back.getData());
        std::lock_guard<std::mutex> lock(mu);
        ids.insert(c.getId().toString());
      }
    });
  }
  for (auto& t : threads) t.join();
  // 8 threads times 20 puts; a repeated id would make the set smaller.
  EXPECT_EQ(160u, ids.size());
}

}  // namespace
}  // namespace Quorvane
