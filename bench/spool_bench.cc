// The spool store: every envelope that crosses the server is written and
// read back once per hop. A stored file carries each line feed as CR LF.
//
// put takes a new id from the id source on its fixed port 7107, so this
// program first moves into a network namespace of its own (only "lo", up;
// needs root) and starts the built serialKeeper there: the port is then
// always free and nothing else on the machine is touched. Without the
// namespace the put benchmarks are skipped; get and update need no id
// source and always run.

#include <benchmark/benchmark.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "bench/bench_util.h"
#include "core/spool/data_retainer.h"
#include "platform/net.h"

#ifndef QUORVANE_SERIALKEEPER_PATH
#define QUORVANE_SERIALKEEPER_PATH ""
#endif

namespace Quorvane {
namespace {

constexpr int kIdSourcePort = 7107;

// The envelope sizes measured: a typical request and a large one.
#define QV_SPOOL_SIZES Arg(4 * 1024)->Arg(256 * 1024)

// What enterOwnNetwork() said; "" when the namespace is there.
std::string& namespaceError() {
  static std::string error = "network namespace not set up";
  return error;
}

// serialKeeper with a run-time root of its own.
class IdSource {
 public:
  static IdSource& get() {
    static IdSource source;
    return source;
  }
  // "" when it runs, else why not.
  const std::string& error() const { return process_.error(); }

 private:
  IdSource()
      : root_("spool-root"), process_(program(), kIdSourcePort, root_.path(), namespaceError()) {}

  static std::string program() {
    const char* env_path = ::getenv("QUORVANE_SERIALKEEPER");
    return env_path != nullptr ? env_path : QUORVANE_SERIALKEEPER_PATH;
  }

  bench::ScratchDir root_;
  bench::ServerProcess process_;
};

class Spool {
 public:
  Spool() : dir_("spool"), retainer_(dir_.path()) {}
  DataRetainer& retainer() { return retainer_; }
  const std::string& dir() const { return dir_.path(); }

 private:
  bench::ScratchDir dir_;
  DataRetainer retainer_;
};

void finish(benchmark::State& state, const std::string& data, const bench::AllocStats& before) {
  bench::reportAllocs(state, before);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}

// One put; the file is removed again outside the timing.
void BM_SpoolPut(benchmark::State& state) {
  if (!IdSource::get().error().empty()) {
    state.SkipWithError(IdSource::get().error().c_str());
    return;
  }
  Spool spool;
  const std::string data = bench::requestEnvelope(static_cast<std::size_t>(state.range(0)));
  bench::AllocStats before = bench::allocStats();
  for (auto _ : state) {
    DataContainer container(data);
    if (spool.retainer().put(container) <= 0) {
      state.SkipWithError("put failed");
      break;
    }
    state.PauseTiming();
    spool.retainer().del(container.getId());
    state.ResumeTiming();
  }
  finish(state, data, before);
}
BENCHMARK(BM_SpoolPut)->QV_SPOOL_SIZES->UseRealTime();

// The life of one message in the spool: put, get, del.
void BM_SpoolRoundTrip(benchmark::State& state) {
  if (!IdSource::get().error().empty()) {
    state.SkipWithError(IdSource::get().error().c_str());
    return;
  }
  Spool spool;
  const std::string data = bench::requestEnvelope(static_cast<std::size_t>(state.range(0)));
  bench::AllocStats before = bench::allocStats();
  for (auto _ : state) {
    DataContainer stored(data);
    DataContainer read;
    if (spool.retainer().put(stored) <= 0) {
      state.SkipWithError("put failed");
      break;
    }
    read.setId(stored.getId());
    if (spool.retainer().delget(read) != 0 || read.getData().size() != data.size()) {
      state.SkipWithError("get failed or changed the data");
      break;
    }
  }
  finish(state, data, before);
}
BENCHMARK(BM_SpoolRoundTrip)->QV_SPOOL_SIZES->UseRealTime();

// Writes an existing spool file in the store's format through update(),
// which needs no id source.
bool seed(Spool& spool, const DataRetainer::Id& id, const std::string& data) {
  std::ofstream(spool.dir() + "/" + id.toString()) << "x";
  DataContainer container(id, data);
  return spool.retainer().update(container) == static_cast<int>(data.size());
}

void BM_SpoolGet(benchmark::State& state) {
  Spool spool;
  const std::string data = bench::requestEnvelope(static_cast<std::size_t>(state.range(0)));
  const DataRetainer::Id id("node1.example-000042");
  if (!seed(spool, id, data)) {
    state.SkipWithError("could not write the spool file");
    return;
  }
  bench::AllocStats before = bench::allocStats();
  for (auto _ : state) {
    DataContainer container(id);
    if (spool.retainer().get(container) != 0) {
      state.SkipWithError("get failed");
      break;
    }
    bench::keep(container.getData());
  }
  finish(state, data, before);
}
BENCHMARK(BM_SpoolGet)->QV_SPOOL_SIZES->UseRealTime();

void BM_SpoolUpdate(benchmark::State& state) {
  Spool spool;
  const std::string data = bench::requestEnvelope(static_cast<std::size_t>(state.range(0)));
  const DataRetainer::Id id("node1.example-000043");
  if (!seed(spool, id, data)) {
    state.SkipWithError("could not write the spool file");
    return;
  }
  bench::AllocStats before = bench::allocStats();
  for (auto _ : state) {
    DataContainer container(id, data);
    if (spool.retainer().update(container) <= 0) {
      state.SkipWithError("update failed");
      break;
    }
  }
  finish(state, data, before);
}
BENCHMARK(BM_SpoolUpdate)->QV_SPOOL_SIZES->UseRealTime();

}  // namespace
}  // namespace Quorvane

int main(int argc, char** argv) {
  // Before any thread starts, so that serialKeeper and every connection live in
  // the new namespace.
  return Quorvane::bench::runInOwnNetwork(argc, argv, &Quorvane::namespaceError());
}
