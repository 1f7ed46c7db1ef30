// Message maps: the handshake texts every channel and keeper call parses and
// builds once per request.

#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_util.h"
#include "core/channel/map_util.h"

namespace Quorvane {
namespace {

const char kOpenRequest[] = "CMD=OPEN:OPERATION=PUSH:WAIT=30";
// The QUERY value holds "=" itself, so cutting at every "=" would break it; "|" parts the two
// items.
const char kKeeperRequest[] = "CMD=SEARCH|QUERY=/server_conf/backward/hostname=??";

void BM_MapUtilParseOpen(benchmark::State& state) {
  const std::string text = kOpenRequest;
  for (auto _ : state) {
    // Made anew in each iteration, so that no parse meets entries left by the one before; its
    // construction and destruction are timed too.
    MapUtil map(":", "=");
    map.insertItem(text);
    bench::keep(map.exists("CMD"));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_MapUtilParseOpen);

void BM_MapUtilParseKeeper(benchmark::State& state) {
  const std::string text = kKeeperRequest;
  for (auto _ : state) {
    MapUtil map("|", "=");
    map.insertItem(text);
    bench::keep(map["QUERY"]);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_MapUtilParseKeeper);

void BM_MapUtilToString(benchmark::State& state) {
  // Filled once before the loop, so that only toString() and the string it returns are timed.
  MapUtil map(":", "=");
  map.insert("CMD", "OPEN");
  map.insert("OPERATION", "PUSH");
  map.insert("WAIT", "30");
  int64_t bytes = 0;
  for (auto _ : state) {
    std::string text = map.toString();
    bytes += static_cast<int64_t>(text.size());
    bench::keep(text);
  }
  state.SetItemsProcessed(state.iterations());
  // Already the sum over all iterations, so it is not multiplied by them as in the parse
  // benchmarks.
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_MapUtilToString);

// What a server does with one open request: parse it, read its command and
// build the reply.
void BM_MapUtilHandshake(benchmark::State& state) {
  const std::string text = kOpenRequest;
  // Taken after text is built, so that copying the request stays out of the loop's allocation
  // count.
  bench::AllocStats before = bench::allocStats();
  for (auto _ : state) {
    MapUtil request(":", "=");
    request.insertItem(text);
    MapUtil reply(":", "=");
    // kOpenRequest carries CMD=OPEN, so a correct parse gives two inserts per iteration; a parse
    // that lost CMD would time an empty reply without any error.
    if (request["CMD"] == "OPEN") {
      reply.insert("CHNL_TYPE", "UNIX_SOCKET");
      reply.insert("RESULT", "SUCCESS");
    }
    bench::keep(reply.toString());
  }
  bench::reportAllocs(state, before);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MapUtilHandshake);

}  // namespace
}  // namespace Quorvane

BENCHMARK_MAIN();
