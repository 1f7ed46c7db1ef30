/*
 * Exercises the file-backed mutexes, the shared memory and the name counter with real files,
 * threads and a forked process. Each fixture test gets a temporary root of its own through
 * QUORVANE_ROOT, so names used in one test never meet the files of another. Contention comes from
 * several objects of one name or from threads sharing one object, and the time limits tell a
 * prompt wake-up from a wait that ran on.
 */
#include "platform/named_object.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "platform/cancel.h"
#include "platform/paths.h"
#include "testing/files.h"
#include "testing/temp_root.h"
#include "testing/wait.h"

namespace Quorvane {
namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

using test::msSince;

class NamedObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::makeTempDir("quorvane_named_");
    ASSERT_FALSE(root_.empty());
    // The paths expected below start with this root, so it has to be in place before the first
    // named object opens its file.
    setenv("QUORVANE_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    test::removeTree(root_);
    EXPECT_FALSE(test::fileExists(root_));
    unsetenv("QUORVANE_ROOT");
  }
  std::string root_;
};

TEST_F(NamedObjectTest, FilesLiveInPrivateIpcDirectory) {
  NamedMutex mutex("MSGDRVMTX0");
  ASSERT_TRUE(mutex.valid());
  std::string path = namedObjectPath("MSGDRVMTX0");
  EXPECT_EQ(root_ + "/Quorvane/var/ipc/MSGDRVMTX0", path);
  struct stat st;
  ASSERT_EQ(0, stat((root_ + "/Quorvane/var/ipc").c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  // A name never reaches outside the directory.
  EXPECT_EQ(root_ + "/Quorvane/var/ipc/.._x", namedObjectPath("../x"));
}

TEST_F(NamedObjectTest, SecondObjectOfTheSameNameContends) {
  NamedMutex first("Spool7"), second("Spool7"), other("Spool8");
  ASSERT_TRUE(first.lock());
  EXPECT_TRUE(first.held());
  EXPECT_FALSE(second.tryLock());
  Clock::time_point start = Clock::now();
  EXPECT_FALSE(second.lock(60));
  // The lock counts in whole milliseconds cut down from the clock, so it may give up slightly
  // before 60 ms have passed.
  EXPECT_GE(msSince(start), 55);
  EXPECT_TRUE(other.tryLock());  // another name is another mutex

  std::atomic<bool> got(false);
  std::thread waiter([&] {
    NamedMutex mine("Spool7");
    got = mine.lock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got.load());
  first.unlock();
  waiter.join();
  EXPECT_TRUE(got.load());
  EXPECT_TRUE(second.tryLock());  // released when the thread's object died
}

// One object shared by the threads of a process keeps them apart too: a
// flock alone would let every thread of the holder's descriptor in.
TEST_F(NamedObjectTest, ThreadsSharingOneObjectExcludeEachOther) {
  NamedMutex shared("MSGDRVMTX3");
  // Plain ints, guarded by nothing but the mutex under test: a second thread let in could push
  // inside to 2.
  int inside = 0;
  int most_inside = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        // A failed lock must skip the unlock: unlock looks only at the object's held flag, so it
        // would give away another thread's hold.
        if (!shared.lock(5000)) continue;
        ++inside;
        most_inside = std::max(most_inside, inside);
        --inside;
        shared.unlock();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(1, most_inside);
  EXPECT_FALSE(shared.held());
}

TEST_F(NamedObjectTest, DestructionReleases) {
  NamedMutex later("TTL0");
  {
    NamedMutex holder("TTL0");
    ASSERT_TRUE(holder.lock());
    EXPECT_FALSE(later.tryLock());
  }
  EXPECT_TRUE(later.tryLock());
}

TEST_F(NamedObjectTest, KilledHolderInAnotherProcessFreesTheMutexAtOnce) {
  int ready[2];
  ASSERT_EQ(0, pipe(ready));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Opened after the fork, so the flock belongs to the child's own descriptor and the parent has
    // no copy that would keep it alive.
    NamedMutex mutex("FORWARDERMTX3");
    char c = mutex.lock() ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(2);
    // Sleeps until killed, so no unlock or destructor runs and only the kernel's closing of the
    // descriptor frees the flock.
    for (;;) pause();
  }
  // With this end closed, a child that dies early gives end of file below instead of a read that
  // hangs.
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(1, read(ready[0], &c, 1));
  close(ready[0]);
  ASSERT_EQ('y', c);

  NamedMutex mutex("FORWARDERMTX3");
  EXPECT_FALSE(mutex.tryLock());
  EXPECT_FALSE(mutex.lock(100));

  std::atomic<long long> locked_at_ms(-1);
  Clock::time_point start = Clock::now();
  std::thread waiter([&] {
    if (mutex.lock(5000)) locked_at_ms = msSince(start);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(-1, locked_at_ms.load());
  Clock::time_point killed = Clock::now();
  ASSERT_EQ(0, kill(child, SIGKILL));
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  waiter.join();
  ASSERT_GE(locked_at_ms.load(), 0);
  // The dead holder wakes nobody; the waiter finds the lock free on its next retry, due within
  // kAbandonCheckMs (20 ms). The rest is slack for scheduling.
  EXPECT_LT(msSince(killed), 100);
  EXPECT_TRUE(mutex.held());
}

TEST_F(NamedObjectTest, LockWaitEndsWhenTheTokenFires) {
  NamedMutex holder("TIMEOUTMTX5");
  ASSERT_TRUE(holder.lock());
  CancelToken token;
  std::atomic<long long> fired_at(0);
  long long after_fire = -1;
  bool result = true;
  std::thread worker([&] {
    CancelToken::Scope scope(&token);
    NamedMutex mine("TIMEOUTMTX5");
    // No time limit, and holder keeps the mutex throughout, so only the token can end this wait.
    result = mine.lock();
    after_fire = Clock::now().time_since_epoch().count() - fired_at.load();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Stored before the fire, so the measured span covers the whole way from there to the return of
  // lock.
  fired_at = Clock::now().time_since_epoch().count();
  token.fire();
  worker.join();
  EXPECT_FALSE(result);
  EXPECT_LT(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::duration(after_fire)).count(),
      100);
}

TEST_F(NamedObjectTest, SharedHoldsExcludeOnlyExclusiveOnes) {
  NamedMutex reader1("CACHESEM"), reader2("CACHESEM"), writer("CACHESEM");
  ASSERT_TRUE(reader1.lockShared());
  // A time-out of 0 still makes one attempt before giving up.
  EXPECT_TRUE(reader2.lockShared(0));
  EXPECT_FALSE(writer.tryLock());
  reader1.unlock();
  // reader1 has left, but reader2 still holds the file shared.
  EXPECT_FALSE(writer.lock(30));
  std::atomic<bool> got(false);
  std::thread waiter([&] { got = writer.lock(5000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got.load());
  reader2.unlock();  // the last reader wakes the waiting writer
  waiter.join();
  EXPECT_TRUE(got.load());
  EXPECT_FALSE(reader1.lockShared(20));
  writer.unlock();
  EXPECT_TRUE(reader1.lockShared(0));
}

TEST_F(NamedObjectTest, ManyWaitersAllGetTheMutexInTurn) {
  // Handing over by wake-ups: no waiter may sleep through an unlock.
  std::atomic<int> inside(0), max_inside(0), done(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      NamedMutex mine("HANDOVERMTX");
      for (int i = 0; i < 50; ++i) {
        // A failed assertion leaves only this lambda; the thread then never reaches ++done, and
        // the count of 8 below catches it.
        ASSERT_TRUE(mine.lock(10000));
        int now = ++inside;
        int seen = max_inside.load();
        // Raises the maximum to now unless it is already as high; a failed exchange reloads seen
        // and compares again.
        while (now > seen && !max_inside.compare_exchange_weak(seen, now)) {
        }
        --inside;
        mine.unlock();
      }
      ++done;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(8, done.load());
  EXPECT_EQ(1, max_inside.load());
}

TEST_F(NamedObjectTest, SharedMemoryIsSeenByReaders) {
  SharedMemory owner;
  ASSERT_TRUE(owner.create("CacheMem", 0x30000, true));
  ASSERT_EQ(0x30000u, owner.size());
  strcpy(static_cast<char*>(owner.data()), "|q|a");

  SharedMemory reader;
  ASSERT_TRUE(reader.openReadOnly("CacheMem", 0x30000));
  EXPECT_STREQ("|q|a", static_cast<const char*>(reader.data()));
  strcpy(static_cast<char*>(owner.data()), "|r");
  EXPECT_STREQ("|r", static_cast<const char*>(reader.data()));

  SharedMemory again;  // fresh: emptied, also for mapped readers
  ASSERT_TRUE(again.create("CacheMem", 0x30000, true));
  EXPECT_STREQ("", static_cast<const char*>(reader.data()));

  SharedMemory too_short, missing;
  // One byte more than the file has, so the minimum size is not met.
  EXPECT_FALSE(too_short.openReadOnly("CacheMem", 0x30001));
  EXPECT_FALSE(missing.openReadOnly("NoSuchMem", 1));
  // Unlinks the name only: mappings made earlier stay usable, while a later open finds nothing.
  SharedMemory::remove("CacheMem");
  EXPECT_FALSE(missing.openReadOnly("CacheMem", 1));
}

TEST(ObjectNameCounterTest, RunsFromZeroToTenThousandThenWraps) {
  ObjectNameCounter counter("TIMEOUTMTX");
  EXPECT_EQ("TIMEOUTMTX0", counter.next());
  // The first call gave 0 and this loop takes 1 to 9999, so 10000 comes next. That leaves the
  // counter at 10001, which is above the limit and restarts it at 0.
  for (int i = 1; i < 10000; ++i) counter.next();
  EXPECT_EQ("TIMEOUTMTX10000", counter.next());  // the 10001st
  EXPECT_EQ("TIMEOUTMTX0", counter.next());      // the 10002nd
  EXPECT_EQ("TIMEOUTMTX1", counter.next());
}

TEST(ObjectNameCounterTest, ConcurrentObjectsGetDistinctNames) {
  ObjectNameCounter counter("MSGDRVMTX");
  std::vector<std::vector<std::string>> names(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it. Each thread appends to its own
    // list, so the lists need no lock.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) names[t].push_back(counter.next());
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> all;
  for (const auto& list : names) all.insert(list.begin(), list.end());
  // 8000 names stay below the wrap, so a repeat could only mean that two threads took the same
  // number.
  EXPECT_EQ(8000u, all.size());
}

}  // namespace
}  // namespace platform
}  // namespace Quorvane
