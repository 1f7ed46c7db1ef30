/*
 * Exercises the record database behind the QuorvaneSecCA calls, both through those calls and by
 * comparing the raw bytes on disk. The variable QUORVANE_CA_DATABASE points the calls at ca.db in
 * a new temporary directory for each test, and the next serial number lives in ca.db_sno beside
 * it. The fixture's helpers turn registration, search and listing into plain values, so a test can
 * compare whole vectors and strings. Most return codes are written as numbers, so a changed error
 * value shows up as a failure here.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "seal/sealkit.h"
#include "seal/testing/seal_helpers.h"
#include "testing/output_capture.h"

namespace Quorvane {
namespace {

using sealtest::readFile;
using sealtest::writeFile;

// Eight bytes, so a record holding this key has 8 in its length field and 248 zero bytes after the
// key in the 256-byte key area.
const unsigned char kKey[] = {0x30, 0x06, 0x02, 0x01, 0x05, 0x02, 0x01, 0x03};

// gtest builds a new fixture object for each test, so serial numbers start again from 0 every time
// and no test depends on another's records.
class CaDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = sealtest::makeTempDir();
    db_ = dir_ + "/ca.db";
    // The final 1 overwrites a value inherited from the shell, which would otherwise send the
    // tests to some other database.
    setenv("QUORVANE_CA_DATABASE", db_.c_str(), 1);
  }
  void TearDown() override {
    // The variable belongs to the whole process, so it must not outlive the directory it points
    // into.
    unsetenv("QUORVANE_CA_DATABASE");
    sealtest::removeTree(dir_);
  }

  // Registers and returns the count given back.
  int regist(const char* owner, const char* end = "20300101000000") {
    // Preset to a value that no successful call gives, so a call that returns 0 without setting
    // the count is noticed.
    int count = -1;
    EXPECT_EQ(0, QuorvaneSecCARegist(owner, end, sizeof kKey, kKey, &count)) << owner;
    // This is the number of records before the new one, not its index. In the sorting test the
    // second registration, alice, gives 1 although alice sorts to index 0.
    return count;
  }
  std::vector<int> search(const char* owner) {
    int count = -1;
    int* indexes = nullptr;
    EXPECT_EQ(0, QuorvaneSecCASearchRecords(owner, &count, &indexes));
    // The vector takes a copy, because the array handed back belongs to the caller and is freed
    // here. The numbers are positions in the sorted file, as used by QuorvaneSecCAGetRecord.
    std::vector<int> out(indexes, indexes + count);
    free(indexes);
    return out;
  }
  // (owner, serial) of every record in file order.
  std::vector<std::pair<std::string, unsigned>> records() {
    std::vector<std::pair<std::string, unsigned>> out;
    // Reads upwards from index 0 until a call fails. Any error ends the list, so a database that
    // cannot be read looks the same as an empty one.
    for (int i = 0;; ++i) {
      QuorvaneSecCARecord* r = nullptr;
      if (QuorvaneSecCAGetRecord(i, &r) != 0) break;
      out.emplace_back(r->ownerName, r->serialNo);
      QuorvaneSecCAFreeRecord(r);
    }
    return out;
  }
  // What print(f) writes, after it returned 0.
  template <typename Print>
  static std::string printed(Print print) {
    FILE* f = tmpfile();
    EXPECT_EQ(0, print(f));
    // The same stream is written and then read, and C requires a repositioning call between the
    // two.
    rewind(f);
    std::string out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
  }
  std::string browse() { return printed(QuorvaneSecCABrowse); }
  // The line QuorvaneSecCABrowseRec prints for the record at `index`.
  std::string browseRec(int index) {
    QuorvaneSecCARecord* rec = nullptr;
    EXPECT_EQ(0, QuorvaneSecCAGetRecord(index, &rec));
    // Text that no test expects, so the comparison fails visibly and the print call never sees a
    // null record.
    if (rec == nullptr) return "<no record>";
    // The lambda binds the record, which leaves the one-argument shape that printed() calls.
    std::string out = printed([rec](FILE* f) { return QuorvaneSecCABrowseRec(rec, f); });
    QuorvaneSecCAFreeRecord(rec);
    return out;
  }

  std::string dir_, db_;
};

// Pins the file format byte by byte: serial number (4), valid flag (4), owner (1024), start date
// (14), end date (14), key length (4) and key (256), together 1320. Numbers are big-endian and
// unused bytes are zero. Moving any offset would make existing databases unreadable.
TEST_F(CaDatabaseTest, RecordLayoutAndSerialFile) {
  EXPECT_EQ(0, regist("alice", "20301231235959"));
  // The serial file holds the next number to give out as decimal text without a newline: serial 0
  // is taken, so it reads 1.
  EXPECT_EQ("1", readFile(db_ + "_sno"));
  EXPECT_EQ(1, regist("alice"));
  EXPECT_EQ("2", readFile(db_ + "_sno"));

  const std::string file = readFile(db_);
  // Has to stop the test on failure, because substr throws when its start lies past the end of the
  // string.
  ASSERT_EQ(2u * 1320, file.size());
  const std::string r = file.substr(0, 1320);
  // The explicit length is needed because a string built from the bare literal would end at its
  // first NUL and be empty.
  EXPECT_EQ(std::string("\0\0\0\0\0\0\0\1", 8), r.substr(0, 8));  // serial 0, valid
  EXPECT_EQ(std::string("alice") + std::string(1019, '\0'), r.substr(8, 1024));
  EXPECT_EQ(std::string(14, '\0'), r.substr(1032, 14));
  EXPECT_EQ("20301231235959", r.substr(1046, 14));
  EXPECT_EQ(std::string("\0\0\0\x08", 4), r.substr(1060, 4));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(kKey), sizeof kKey) +
                std::string(256 - sizeof kKey, '\0'),
            r.substr(1064));
  EXPECT_EQ(std::string("\0\0\0\1", 4), file.substr(1320, 4));  // serial 1

  QuorvaneSecCARecord* rec = nullptr;
  ASSERT_EQ(0, QuorvaneSecCAGetRecord(0, &rec));
  EXPECT_EQ(0u, rec->serialNo);
  EXPECT_EQ(1, rec->valid);
  EXPECT_STREQ("alice", rec->ownerName);
  // Compared by length, since the 14 digits fill their field on disk and leave no room for a NUL.
  EXPECT_EQ(0, memcmp(rec->endDate, "20301231235959", 14));
  EXPECT_EQ(sizeof kKey, rec->keyLength);
  EXPECT_EQ(0, memcmp(rec->key, kKey, sizeof kKey));
  QuorvaneSecCAFreeRecord(rec);
}

// An index is a place in sorted order, so it moves as other owners are added: bob's serial 0 is
// registered first but ends at index 2, behind alice's two records.
TEST_F(CaDatabaseTest, RecordsAreSortedByOwnerBytesThenSerial) {
  EXPECT_EQ(0, regist("bob"));
  EXPECT_EQ(1, regist("alice"));
  EXPECT_EQ(2, regist("bob"));
  // The first byte, 0xc3, is 195 as an unsigned char but -61 as a signed one. A signed comparison
  // would put this name first.
  EXPECT_EQ(3, regist("\xc3\xa9mile"));  // sorts after every ASCII name
  EXPECT_EQ(4, regist("carol"));
  EXPECT_EQ(5, regist("alice"));
  std::vector<std::pair<std::string, unsigned>> expected = {
      {"alice", 1}, {"alice", 5}, {"bob", 0}, {"bob", 2}, {"carol", 4}, {"\xc3\xa9mile", 3}};
  EXPECT_EQ(expected, records());
  EXPECT_EQ((std::vector<int>{2, 3}), search("bob"));
  EXPECT_EQ((std::vector<int>{0, 1}), search("alice"));
  EXPECT_EQ((std::vector<int>{5}), search("\xc3\xa9mile"));
  // Only whole names match, so a prefix finds nothing. Looking for the empty name is allowed and
  // finds nothing, although registering it is refused.
  EXPECT_TRUE(search("bo").empty());
  EXPECT_TRUE(search("zed").empty());
  EXPECT_TRUE(search("").empty());
}

// Invalidation keeps the record in the file: search skips it, while the listing still counts it
// and prints a star where a valid record has a space.
TEST_F(CaDatabaseTest, InvalidateAndBrowse) {
  regist("bob", "20300101000000");
  regist("alice", "20290101000000");
  regist("bob", "20310101000000");
  ASSERT_EQ(0, QuorvaneSecCAInvalidate("bob", 2));
  EXPECT_EQ((std::vector<int>{1}), search("bob"));
  EXPECT_EQ(0, QuorvaneSecCAInvalidate("bob", 2));  // again: written unchanged
  // Serial 1 exists but is alice's; owner and serial number must both match.
  EXPECT_EQ(-1, QuorvaneSecCAInvalidate("bob", 1));
  EXPECT_EQ(-1, QuorvaneSecCAInvalidate("nobody", 0));
  // This is 2 to the power 32, whose low 32 bits are 0. Cutting it to 32 bits would invalidate
  // bob's serial 0 instead of finding nothing.
  EXPECT_EQ(-1, QuorvaneSecCAInvalidate("bob", 0x100000000UL));
  EXPECT_EQ(
      "***Count = 3***\n"
      "0000000001 [alice] 20290101000000\n"
      "0000000000 [bob] 20300101000000\n"
      "0000000002*[bob] 20310101000000\n",
      browse());

  EXPECT_EQ("0000000002*[bob] 20310101000000\n", browseRec(2));

  // The highest serial number stands for any serial of the owner: the
  // owner's first record.
  ASSERT_EQ(0, QuorvaneSecCAInvalidate("bob", QUORVANE_SEC_CA_ANY_SERIAL));
  EXPECT_TRUE(search("bob").empty());
  EXPECT_EQ((std::vector<int>{0}), search("alice"));
}

// Among an owner's valid records the latest end date wins, and on equal dates the lowest serial
// number. With serial 3 gone, 1 and 2 both end in 2035, so 1 is returned.
TEST_F(CaDatabaseTest, LatestRecord) {
  regist("bob", "20300101000000");  // 0
  regist("bob", "20350101000000");  // 1
  regist("bob", "20350101000000");  // 2: same end date, later serial
  regist("bob", "20400101000000");  // 3
  QuorvaneSecCARecord* rec = nullptr;
  ASSERT_EQ(0, QuorvaneSecCASearchOneRecord("bob", &rec));
  EXPECT_EQ(3u, rec->serialNo);
  QuorvaneSecCAFreeRecord(rec);
  ASSERT_EQ(0, QuorvaneSecCAInvalidate("bob", 3));
  ASSERT_EQ(0, QuorvaneSecCASearchOneRecord("bob", &rec));
  EXPECT_EQ(1u, rec->serialNo);
  QuorvaneSecCAFreeRecord(rec);
  for (unsigned s = 0; s < 3; ++s) ASSERT_EQ(0, QuorvaneSecCAInvalidate("bob", s));
  // rec still holds the pointer freed above, so the null check after this call shows that the
  // output is reset on failure too.
  EXPECT_EQ(-1, QuorvaneSecCASearchOneRecord("bob", &rec));
  EXPECT_EQ(nullptr, rec);
  EXPECT_EQ(-1, QuorvaneSecCASearchOneRecord("alice", &rec));
}

TEST_F(CaDatabaseTest, Remove) {
  EXPECT_EQ(0x48001, QuorvaneSecCARemoveRecord(0));  // no database yet
  EXPECT_EQ("***Count = 0***\n", browse());          // creates it empty
  // With a database in place the same call reports "not found", -1, instead of the open error from
  // before.
  EXPECT_EQ(-1, QuorvaneSecCARemoveRecord(0));
  regist("bob");
  regist("alice");
  regist("carol");
  const std::string before = readFile(db_);
  EXPECT_EQ(-1, QuorvaneSecCARemoveRecord(7));
  // Its low 32 bits are 0, so a shortened value would remove bob's record.
  EXPECT_EQ(-1, QuorvaneSecCARemoveRecord(0x100000000UL));
  EXPECT_EQ(before, readFile(db_));
  // The argument is a serial number, not an index: 1 is alice, who sits at index 0, while index 1
  // is bob.
  ASSERT_EQ(0, QuorvaneSecCARemoveRecord(1));
  std::vector<std::pair<std::string, unsigned>> expected = {{"bob", 0}, {"carol", 2}};
  EXPECT_EQ(expected, records());
  // alice filled the first 1320 bytes; the remaining records move up unchanged.
  EXPECT_EQ(before.substr(1320), readFile(db_));
  // Nothing is left beside the database.
  EXPECT_EQ("ca.db\nca.db_sno\n", sealtest::run("ls '" + dir_ + "'"));
}

TEST_F(CaDatabaseTest, DatabaseOfWrongSizeIsRefusedEverywhere) {
  // One byte short of a single record, so the file cannot be a whole number of records.
  writeFile(db_, std::string(1319, 'x'));
  int count = -1;
  int* indexes = nullptr;
  QuorvaneSecCARecord* rec = nullptr;
  EXPECT_EQ(0x40001, QuorvaneSecCARegist("bob", "20300101000000", sizeof kKey, kKey, &count));
  EXPECT_EQ(0x40001, QuorvaneSecCASearchRecords("bob", &count, &indexes));
  EXPECT_EQ(0x40001, QuorvaneSecCAGetRecord(0, &rec));
  EXPECT_EQ(0x40001, QuorvaneSecCASearchOneRecord("bob", &rec));
  EXPECT_EQ(0x40001, QuorvaneSecCAInvalidate("bob", 0));
  EXPECT_EQ(0x40001, QuorvaneSecCARemoveRecord(0));
  FILE* out = tmpfile();
  EXPECT_EQ(0x40001, QuorvaneSecCABrowse(out));
  fclose(out);
  // None of the refused calls padded, cut or replaced the file.
  EXPECT_EQ(1319u, readFile(db_).size());
}

// Two stages of refusal are told apart. 0x20000001 comes before a serial number is taken, 0x10002
// after it.
TEST_F(CaDatabaseTest, BadArguments) {
  regist("bob");
  // With its NUL this needs 1025 bytes, one more than the owner field holds.
  const std::string long_owner(1024, 'a');
  const unsigned char big[257] = {0};
  int count = -1;
  EXPECT_EQ(0x20000001, QuorvaneSecCARegist(nullptr, "20300101000000", 8, kKey, &count));
  EXPECT_EQ(0x20000001, QuorvaneSecCARegist("a", nullptr, 8, kKey, &count));
  EXPECT_EQ(0x20000001, QuorvaneSecCARegist("a", "20300101000000", 8, nullptr, &count));
  EXPECT_EQ(0x20000001, QuorvaneSecCARegist("a", "20300101000000", 8, kKey, nullptr));
  EXPECT_EQ(0x20000001, QuorvaneSecCARegist("a", "20300101000000", 0, kKey, &count));
  EXPECT_EQ(0x20000001, QuorvaneSecCARegist("a", "20300101000000", -1, kKey, &count));
  EXPECT_EQ(0x20000001, QuorvaneSecCARegist("", "20300101000000", 8, kKey, &count));
  EXPECT_EQ(0x20000001, QuorvaneSecCARegist(long_owner.c_str(), "20300101000000", 8, kKey, &count));
  EXPECT_EQ("1", readFile(db_ + "_sno"));
  // Checked after the serial number is taken: it stays used up.
  EXPECT_EQ(0x10002, QuorvaneSecCARegist("a", "2030010100000", 8, kKey, &count));
  EXPECT_EQ(0x10002, QuorvaneSecCARegist("a", "203001010000000", 8, kKey, &count));
  EXPECT_EQ(0x10002, QuorvaneSecCARegist("a", "20300101000000", 257, big, &count));
  // One good registration and three late refusals took serials 0 to 3, so 4 is next, while the
  // database still has one record.
  EXPECT_EQ("4", readFile(db_ + "_sno"));
  EXPECT_EQ(1u * 1320, readFile(db_).size());
  // 256 bytes fill the key area exactly and are the longest key accepted.
  EXPECT_EQ(0, QuorvaneSecCARegist("a", "20300101000000", 256, big, &count));
  EXPECT_EQ(1, count);

  QuorvaneSecCARecord* rec = nullptr;
  // Two records exist by now, so 2 is the first index past the end.
  EXPECT_EQ(0x20000001, QuorvaneSecCAGetRecord(2, &rec));
  EXPECT_EQ(0x20000001, QuorvaneSecCAGetRecord(-1, &rec));
  EXPECT_EQ(0x20000001, QuorvaneSecCAGetRecord(0, nullptr));
  int* indexes = nullptr;
  EXPECT_EQ(0x20000001, QuorvaneSecCASearchRecords(long_owner.c_str(), &count, &indexes));
  EXPECT_EQ(0x20000001, QuorvaneSecCASearchRecords(nullptr, &count, &indexes));
  EXPECT_EQ(0x20000001, QuorvaneSecCASearchOneRecord(nullptr, &rec));
  EXPECT_EQ(0x20000001, QuorvaneSecCAInvalidate(nullptr, 0));
  EXPECT_EQ(0x20000001, QuorvaneSecCABrowse(nullptr));
  EXPECT_EQ(0x20000001, QuorvaneSecCABrowseRec(nullptr, stderr));
  EXPECT_EQ(0, QuorvaneSecCAFreeRecord(nullptr));

  unsetenv("QUORVANE_CA_DATABASE");
  EXPECT_EQ(0x48001, QuorvaneSecCARegist("a", "20300101000000", 8, kKey, &count));
  EXPECT_EQ(0x48001, QuorvaneSecCAGetRecord(0, &rec));
  EXPECT_EQ(0x48001, QuorvaneSecCARemoveRecord(0));
  setenv("QUORVANE_CA_DATABASE", (dir_ + "/no/such/dir/db").c_str(), 1);
  EXPECT_EQ(0x48001, QuorvaneSecCASearchRecords("a", &count, &indexes));
}

TEST_F(CaDatabaseTest, SerialFileEdgeCases) {
  writeFile(db_ + "_sno", "41   trailing junk");
  // Leading digits are read and the rest ignored; this record gets serial 41, and the rewritten
  // file holds nothing but the next number.
  regist("a");
  EXPECT_EQ("42", readFile(db_ + "_sno"));
  writeFile(db_ + "_sno", "junk");  // nothing readable counts as 0
  regist("b");
  EXPECT_EQ("1", readFile(db_ + "_sno"));
  // The last 32-bit number is the "any serial" of invalidation: never handed out.
  writeFile(db_ + "_sno", "4294967295");
  int count = -1;
  // Refused before the serial file is rewritten, unlike the date and key length checks in
  // BadArguments.
  EXPECT_EQ(0x10002, QuorvaneSecCARegist("c", "20300101000000", sizeof kKey, kKey, &count));
  EXPECT_EQ("4294967295", readFile(db_ + "_sno"));
  std::vector<std::pair<std::string, unsigned>> expected = {{"a", 41}, {"b", 0}};
  EXPECT_EQ(expected, records());
}

TEST_F(CaDatabaseTest, FailedWritesLeaveTheDatabaseWholeAndUsable) {
  regist("bob");
  regist("alice");
  regist("carol");
  const std::string before = readFile(db_);
  int count = -1;
  {
    // Room for the three records but not for a fourth: a full disk.
    test::FileSizeLimit full(3 * 1320 + 100);
    // Without a working limit the calls below would succeed and the test would prove nothing.
    ASSERT_TRUE(full.ok());
    // Three records take 3960 bytes and the limit is 4060, but four records need 5280.
    EXPECT_EQ(0x40002, QuorvaneSecCARegist("dave", "20300101000000", sizeof kKey, kKey, &count));
    EXPECT_EQ(0, count);
  }
  {
    test::FileSizeLimit full(3 * 1320 - 1);
    ASSERT_TRUE(full.ok());
    // Invalidation leaves the size at 3960 bytes. A limit of 3959 stops it because the whole file
    // is written anew, not just the flag.
    EXPECT_EQ(0x40002, QuorvaneSecCAInvalidate("bob", 0));
  }
  {
    test::FileSizeLimit full(1000);
    ASSERT_TRUE(full.ok());
    // The two records left would take 2640 bytes, well above the limit of 1000.
    EXPECT_EQ(0x40002, QuorvaneSecCARemoveRecord(1));
  }
  EXPECT_EQ(before, readFile(db_));
  EXPECT_EQ("", sealtest::strayFiles(dir_, "ca.db|ca.db_sno"));
  // Every operation works on afterwards; the failed registration used up
  // its serial number.
  EXPECT_EQ(3, regist("erin"));
  std::vector<std::pair<std::string, unsigned>> expected = {
      {"alice", 1}, {"bob", 0}, {"carol", 2}, {"erin", 4}};
  EXPECT_EQ(expected, records());
  EXPECT_EQ(0, QuorvaneSecCAInvalidate("bob", 0));
  EXPECT_EQ(0, QuorvaneSecCARemoveRecord(1));
  EXPECT_EQ(
      "***Count = 3***\n"
      "0000000000*[bob] 20300101000000\n"
      "0000000002 [carol] 20300101000000\n"
      "0000000004 [erin] 20300101000000\n",
      browse());
}

// Starting again at 0 would give out carol's number twice, and QuorvaneSecCARemoveRecord, which
// goes by serial number alone, could not tell the two records apart.
TEST_F(CaDatabaseTest, LostSerialFileResumesAfterTheHighestSerial) {
  regist("carol");  // 0
  regist("alice");  // 1
  regist("bob");    // 2
  // Leaves serials 0 and 2. Resuming from the record count would give 2, which is bob's; one above
  // the highest gives 3.
  ASSERT_EQ(0, QuorvaneSecCARemoveRecord(1));
  ASSERT_EQ(0, unlink((db_ + "_sno").c_str()));
  // Capturing has to begin before the registration, which is what logs the warning.
  test::OutputCapture log;
  EXPECT_EQ(2, regist("dave"));
  const std::string logged = log.finish();
  EXPECT_NE(std::string::npos,
            logged.find("** W **: serial file " + db_ + "_sno missing: resuming at 3"))
      << logged;
  EXPECT_EQ("4", readFile(db_ + "_sno"));
  // Serial 0 still names one owner's record only.
  ASSERT_EQ(0, QuorvaneSecCARemoveRecord(0));
  std::vector<std::pair<std::string, unsigned>> expected = {{"bob", 2}, {"dave", 3}};
  EXPECT_EQ(expected, records());
}

// The listing has one line per record, so a newline inside a name could pass for another record.
// Registration refuses control characters, and printing escapes those already in a file.
TEST_F(CaDatabaseTest, ListingCannotBeForged) {
  regist("alice");
  const std::string before = readFile(db_);
  const char* forged[] = {"eve\n0000000099 [admin] 20991231235959",
                          "eve\r",
                          "tab\tname",
                          "bell\x07",
                          "del\x7f",
                          "\x1b[2Jclear"};
  for (const char* name : forged) {
    int count = -1;
    EXPECT_EQ(0x20000001, QuorvaneSecCARegist(name, "20300101000000", sizeof kKey, kKey, &count))
        << name;
  }
  EXPECT_EQ(before, readFile(db_));
  EXPECT_EQ("1", readFile(db_ + "_sno"));  // refused before a serial is taken

  // A name stored by an older version or a crafted file prints escaped.
  std::string raw = before;
  const std::string name = "eve\n0000000099 [admin] 20991231235959";
  // As many bytes go in as come out, so the record stays 1320 bytes long and the later fields keep
  // their offsets.
  raw.replace(8, name.size(), name);
  // The literal is split after \x7f because a hex escape swallows every hex digit that follows,
  // here the two zeros.
  raw.replace(1046, 14,
              "2030010100\n\x7f"
              "00");
  writeFile(db_, raw);
  EXPECT_EQ(
      "***Count = 1***\n"
      "0000000000 [eve\\x0a0000000099 [admin] 20991231235959] 2030010100\\x0a\\x7f00\n",
      browse());
  EXPECT_EQ("0000000000 [eve\\x0a0000000099 [admin] 20991231235959] 2030010100\\x0a\\x7f00\n",
            browseRec(0));
}

// A change puts a new file in place of the old one. Unless owner and mode are carried over, the
// new file would get those of the calling process.
TEST_F(CaDatabaseTest, ChangesReplaceTheFileKeepingOwnerAndMode) {
  regist("bob");
  ASSERT_EQ(0, chmod(db_.c_str(), 0640));
  const bool root = geteuid() == 0;
  if (root) {  // only root can give files away; CI may run as root
    ASSERT_EQ(0, chown(db_.c_str(), 4321, 4322));
  }
  auto check = [&](const char* after) {
    struct stat sb;
    // lstat looks at the path itself, so a link to a regular file would not pass the check below.
    ASSERT_EQ(0, lstat(db_.c_str(), &sb)) << after;
    EXPECT_TRUE(S_ISREG(sb.st_mode)) << after;
    // The mask drops the file type bits and keeps the permission bits.
    EXPECT_EQ(0640u, sb.st_mode & 07777) << after;
    if (root) {
      EXPECT_EQ(4321u, sb.st_uid) << after;
      EXPECT_EQ(4322u, sb.st_gid) << after;
    }
  };
  regist("alice");
  check("registration");
  ASSERT_EQ(0, QuorvaneSecCAInvalidate("bob", 0));
  check("invalidation");
  ASSERT_EQ(0, QuorvaneSecCARemoveRecord(1));
  check("removal");
  EXPECT_EQ("***Count = 1***\n0000000000*[bob] 20300101000000\n", browse());
  EXPECT_EQ("", sealtest::strayFiles(dir_, "ca.db|ca.db_sno"));
}

TEST_F(CaDatabaseTest, ALinkAtTheDatabasePathIsReplacedNotWrittenThrough) {
  const std::string victim = dir_ + "/victim.db";
  regist("bob");
  // Only the database moves; ca.db_sno stays behind, so the next serial number is still 1.
  ASSERT_EQ(0, rename(db_.c_str(), victim.c_str()));
  const std::string original = readFile(victim);
  ASSERT_EQ(0, symlink(victim.c_str(), db_.c_str()));
  EXPECT_EQ(1, regist("alice"));  // reads through the link, replaces it
  // The link's old target keeps its single record, while the new file at the database path holds
  // both.
  EXPECT_EQ(original, readFile(victim));
  struct stat sb;
  ASSERT_EQ(0, lstat(db_.c_str(), &sb));
  EXPECT_TRUE(S_ISREG(sb.st_mode));
  std::vector<std::pair<std::string, unsigned>> expected = {{"alice", 1}, {"bob", 0}};
  EXPECT_EQ(expected, records());

  // A dangling link is not followed to create a database at its target.
  ASSERT_EQ(0, unlink(db_.c_str()));
  const std::string nowhere = dir_ + "/nowhere.db";
  ASSERT_EQ(0, symlink(nowhere.c_str(), db_.c_str()));
  int count = -1;
  EXPECT_EQ(0x48001, QuorvaneSecCARegist("x", "20300101000000", sizeof kKey, kKey, &count));
  // The target of the link was not created.
  EXPECT_NE(0, access(nowhere.c_str(), F_OK));
}

}  // namespace
}  // namespace Quorvane
