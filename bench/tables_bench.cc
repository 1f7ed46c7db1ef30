// replyStore's table: what one answered PUSH and one POP cost at a given
// table size. Each change is appended to the table's journal, and the
// journal is folded into the table once it is as long as the table, so
// the fold's cost is spread over the changes measured here.
//
// The table lives in a scratch directory named by a server.conf of its
// own (QUORVANE_ROOT); the table's log lines go to /dev/null.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "bench/bench_util.h"
#include "core/common/constants.h"
#include "tables/spool.h"

namespace Quorvane {
namespace {

// Standard output (the table's log) to /dev/null while alive.
class QuietStdout {
 public:
  QuietStdout() : saved_(::dup(1)) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(null);
  }
  ~QuietStdout() {
    ::dup2(saved_, 1);
    ::close(saved_);
  }

 private:
  int saved_;
};

// A QUORVANE_ROOT whose server.conf names a table directory.
void makeRoot(const std::string& root) {
  for (const char* dir : {"/quorvane", "/quorvane/etc", "/spool", "/table"}) {
    ::mkdir((root + dir).c_str(), 0700);
  }
  std::ofstream(root + "/quorvane/etc/server.conf")
      << "<?xml version=\"1.0\"?>\n<server_conf><spool><soap_message><path>" << root
      << "/spool/</path></soap_message><async_table><path>" << root
      << "/table/</path></async_table></spool></server_conf>\n";
  ::setenv("QUORVANE_ROOT", root.c_str(), 1);
}

// The table sizes measured.
#define QV_TABLE_SIZES \
  Arg(100)->Arg(10000)->Arg(100000)->UseRealTime()->Unit(benchmark::kMicrosecond)

std::string messageId(long i) { return "echo.host.example.org." + std::to_string(100000000 + i); }

// A quiet table of the given number of entries in a scratch root, its
// journal folded.
class FilledTable {
 public:
  explicit FilledTable(long entries) : dir_("qv-tables-bench-") {
    makeRoot(dir_.path());
    spool_ = std::make_unique<Spool>(kResSpoolTableFile);
    for (long i = 0; i < entries; ++i) spool_->push(messageId(i), "s" + std::to_string(i));
    spool_->writeMapFile();
  }
  Spool& spool() { return *spool_; }

 private:
  bench::ScratchDir dir_;
  QuietStdout quiet_;
  bench::QuietStderr quiet_err_;
  std::unique_ptr<Spool> spool_;
};

// One iteration: an answer pushed for a new message id, then polled away,
// so the table stays at range(0) entries.
void BM_SpoolPushPop(benchmark::State& state) {
  FilledTable table(state.range(0));
  long next = state.range(0);
  for (auto _ : state) {
    const std::string id = messageId(next);
    table.spool().push(id, "a" + std::to_string(next));
    bench::keep(table.spool().pop(id, false));
    ++next;
  }
  state.SetItemsProcessed(2 * state.iterations());
}
BENCHMARK(BM_SpoolPushPop)->QV_TABLE_SIZES;

// Only pushes: the table grows from range(0) entries by one per iteration.
void BM_SpoolPush(benchmark::State& state) {
  FilledTable table(state.range(0));
  long next = state.range(0);
  for (auto _ : state) {
    table.spool().push(messageId(next), "a" + std::to_string(next));
    ++next;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpoolPush)->QV_TABLE_SIZES;

// The fold that one change in max(1024, entries) pays: the table written
// whole, synced and renamed over the old one.
void BM_SpoolFold(benchmark::State& state) {
  FilledTable table(state.range(0));
  for (auto _ : state) bench::keep(table.spool().writeMapFile());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpoolFold)->QV_TABLE_SIZES;

}  // namespace
}  // namespace Quorvane

BENCHMARK_MAIN();
