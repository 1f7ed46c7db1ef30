/*
 * Runs the three spool functions on a temporary spool directory, first with a real serial keeper
 * handing out ids and then with none. Return values and the exact error output are both compared,
 * since an empty string alone does not tell a failure from an empty text.
 */
#include "procshared/spooltext/spool_text.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "serialkeeper/testing/serial_keeper_runner.h"
#include "testing/files.h"
#include "testing/temp_root.h"

namespace Quorvane {
namespace {

using test::readFile;

class SpoolTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::makeTempDir("spool_text_test.");
    ASSERT_FALSE(root_.empty());
    setenv("QUORVANE_ROOT", root_.c_str(), 1);
    // The tests append an id directly to this path, so it has to end in a slash.
    spool_ = root_ + "/spool/";
    ASSERT_EQ(0, mkdir(spool_.c_str(), 0755));
  }
  void TearDown() override {
    unsetenv("QUORVANE_ROOT");
    test::removeTree(root_);
    ASSERT_NE(0, access(root_.c_str(), F_OK));
  }
  template <typename Op>
  std::string captured(Op op) {
    ::testing::internal::CaptureStderr();
    // The operation hands its results out through captured references, because the return value
    // here is the captured error text.
    op();
    return ::testing::internal::GetCapturedStderr();
  }
  std::string root_;
  std::string spool_;
};

TEST_F(SpoolTextTest, PutGetUpdateWithTheRealIdSource) {
  // New ids come from this process; without it putSpoolData fails, as the Failures test shows.
  test::SerialKeeperRunner keeper;
  ASSERT_TRUE(keeper.start(root_ + "/serialKeeper.log"));

  const std::string first = "<Envelope>\n  <Body/>\n</Envelope>\n";
  const std::string second = "second\r\ntext";
  std::string id1, id2;
  EXPECT_EQ("", captured([&] {
              id1 = putSpoolData(first, spool_);
              id2 = putSpoolData(second, spool_);
            }));
  ASSERT_FALSE(id1.empty());
  ASSERT_FALSE(id2.empty());
  EXPECT_NE(id1, id2);
  EXPECT_EQ(first, getSpoolData(id1, spool_));
  EXPECT_EQ(second, getSpoolData(id2, spool_));
  // The file itself holds CR LF where the text had bare line feeds, yet the read above returned
  // the original text. Raw file contents therefore must not be compared with stored texts.
  EXPECT_EQ("<Envelope>\r\n  <Body/>\r\n</Envelope>\r\n", readFile(spool_ + id1));

  // The result is 3 for the three bytes of "new", so success is not signalled by 0.
  EXPECT_EQ(3, updateSpoolData(id1, "new", spool_));
  EXPECT_EQ("new", getSpoolData(id1, spool_));

  // An empty text: a fresh id, no file, so reading it back fails.
  std::string empty_id;
  EXPECT_EQ("output data not set\n", captured([&] { empty_id = putSpoolData("", spool_); }));
  EXPECT_FALSE(empty_id.empty());
  // Starts non-empty so that the empty string checked below must have come from the call.
  std::string text = "x";
  EXPECT_EQ("get failed\n", captured([&] { text = getSpoolData(empty_id, spool_); }));
  EXPECT_EQ("", text);
}

TEST_F(SpoolTextTest, Failures) {
  // No id source listening.
  std::string id = "x";
  // One line from each layer, innermost first: the connection, the id check and putSpoolData
  // itself.
  EXPECT_EQ("*** E ***:SerialKeeper::getNewId connect failed\ninvalid id\nput failed\n",
            captured([&] { id = putSpoolData("text", spool_); }));
  EXPECT_EQ("", id);

  std::string text = "x";
  EXPECT_EQ("get failed\n", captured([&] { text = getSpoolData("nothing-here", spool_); }));
  EXPECT_EQ("", text);
  // An id that climbs out of the spool directory fails like an unknown one.
  EXPECT_EQ("get failed\n", captured([&] { text = getSpoolData("../etc/passwd", spool_); }));
  EXPECT_EQ("", text);

  int result = 0;
  EXPECT_EQ("update failed\n",
            captured([&] { result = updateSpoolData("nothing-here", "t", spool_); }));
  EXPECT_EQ(-1, result);
  struct stat st;
  // A failed update must not create the file it was asked to overwrite.
  EXPECT_NE(0, stat((spool_ + "nothing-here").c_str(), &st));
}

}  // namespace
}  // namespace Quorvane
