// The keepers' answers as every server program asks them: from the answer
// cache in shared memory (the common case, many times per request), by one
// TCP exchange with the keeper when the cache has no answer, and a query
// the keeper answered "querey failed" before (remembered by the process).
//
// The keeper question needs settingsKeeper on its fixed port 7109, so this
// program first moves into a network namespace of its own (needs root) and
// starts the built settingsKeeper there; without it those benchmarks are
// skipped and the cache lookup still runs (against an in-process cache).

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "core/channel/socket_io.h"
#include "core/keeperclient/keeper_client.h"
#include "core/keeperclient/srv_conf_attr_handler.h"
#include "keepers/answer_cache.h"
#include "platform/net.h"

#ifndef QUORVANE_SETTINGSKEEPER_PATH
#define QUORVANE_SETTINGSKEEPER_PATH ""
#endif

namespace Quorvane {
namespace {

constexpr int kSettingsPort = 7109;
const KeeperClientConfig kSettings = {kSettingsPort, "SETTINGSKEEPERSEM", "SETTINGSKEEPERSHM",
                                      "SrvConfAttrHandler"};

std::string& namespaceError() {
  static std::string error = "network namespace not set up";
  return error;
}

void writeServerConf(const std::string& root) {
  ::mkdir((root + "/quorvane").c_str(), 0755);
  ::mkdir((root + "/quorvane/etc").c_str(), 0755);
  // The sample's directories moved below the root: the keeper logs there.
  std::string conf = bench::serverConf();
  for (size_t at; (at = conf.find("/srv/quorvane/")) != std::string::npos;)
    conf.replace(at, 14, root + "/");
  ::mkdir((root + "/log").c_str(), 0755);
  std::ofstream(root + "/quorvane/etc/server.conf") << conf;
}

// settingsKeeper over the sample server.conf, in a root of its own.
class Keeper {
 public:
  static Keeper& get() {
    static Keeper keeper;
    return keeper;
  }
  const std::string& error() const { return process_.error(); }
  // Points this process at the keeper's root.
  void use() const { ::setenv("QUORVANE_ROOT", root_.path().c_str(), 1); }

 private:
  Keeper()
      : root_("keeper-root"), process_(program(), kSettingsPort, prepared(), namespaceError()) {}
  const std::string& prepared() {
    writeServerConf(root_.path());
    return root_.path();
  }
  static std::string program() {
    const char* env_path = ::getenv("QUORVANE_SETTINGSKEEPER");
    return env_path != nullptr ? env_path : QUORVANE_SETTINGSKEEPER_PATH;
  }

  bench::ScratchDir root_;
  bench::ServerProcess process_;
};

// A cache holding the settings the programs ask, the looked-up one last.
void BM_CacheLookup(benchmark::State& state) {
  bench::ScratchDir root("cache-root");
  ::setenv("QUORVANE_ROOT", root.path().c_str(), 1);
  AnswerCache cache("SettingsKeeper", "SETTINGSKEEPERSEM", "SETTINGSKEEPERSHM");
  if (cache.createShm() != 0) {
    state.SkipWithError("cache not created");
    return;
  }
  for (int i = 0; i < 20; ++i)
    cache.storeShm("/server_conf/backward/setting" + std::to_string(i) + "=?",
                   "value" + std::to_string(i));
  const std::string query = "/server_conf/log/path=?";
  cache.storeShm(query, "/srv/quorvane/log");
  KeeperClient client(kSettings);
  std::vector<std::string> values;
  bench::AllocStats before = bench::allocStats();
  for (auto _ : state) {
    values.clear();
    bench::keep(client.getShmCache(query, values));
  }
  bench::reportAllocs(state, before);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CacheLookup)->UseRealTime();

// Points this process at the running keeper, or skips the benchmark.
bool useKeeper(benchmark::State& state) {
  Keeper& keeper = Keeper::get();
  if (!keeper.error().empty()) {
    state.SkipWithError(keeper.error().c_str());
    return false;
  }
  keeper.use();
  return true;
}

// Asks query once (so that the keeper has answered it), then again and
// again: from the cache alone, or as a client does.
void askAgain(benchmark::State& state, const std::string& query, bool cache_only) {
  if (!useKeeper(state)) return;
  SrvConfAttrHandler handler;
  KeeperClient client(kSettings);
  std::vector<std::string> values;
  handler.queryXml(query, values);
  for (auto _ : state) {
    values.clear();
    if (cache_only) {
      bench::keep(client.getShmCache(query, values));
    } else {
      bench::keep(handler.queryXml(query, values));
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// The cache lookup against the running keeper's cache.
void BM_KeeperCacheLookup(benchmark::State& state) {
  askAgain(state, "/server_conf/log/path=?", true);
}
BENCHMARK(BM_KeeperCacheLookup)->UseRealTime();

// A setting server.conf does not hold, as asked on every request for an
// optional one: answered from the process's memory of the failure.
void BM_KnownFailedQuestion(benchmark::State& state) {
  askAgain(state, "/server_conf/forwarder/no_such_setting=?", false);
}
BENCHMARK(BM_KnownFailedQuestion)->UseRealTime();

// One SEARCH exchange with the keeper, the cache passed by. Last: every
// answer adds an entry to the keeper's cache.
void BM_KeeperQuestion(benchmark::State& state) {
  if (!useKeeper(state)) return;
  KeeperClient client(kSettings);
  const std::string request = "CMD=SEARCH|QUERY=/server_conf/log/path=?";
  for (auto _ : state) {
    int sock = client.connectManager();
    if (sock < 0) {
      state.SkipWithError("connect failed");
      return;
    }
    std::string reply;
    Quorvane::write(sock, request);
    platform::recvUntilClose(sock, &reply, 1 << 20);
    platform::closeSocket(sock);
    bench::keep(reply);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeeperQuestion)->UseRealTime();

}  // namespace
}  // namespace Quorvane

int main(int argc, char** argv) {
  // Before any thread starts, so that settingsKeeper and every connection live in
  // the new namespace.
  return Quorvane::bench::runInOwnNetwork(argc, argv, &Quorvane::namespaceError());
}
