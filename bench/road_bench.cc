// The whole road of one request as a client sees it, one road beside the
// other in one run: the gSOAP echo service (generated from gsoap/echo.h) as
// a plain CGI program of a second lighttpd (direct), behind the server over
// standard input and output (StdIO), as a stand-alone gSOAP server behind
// the server (socket), the StdIO road with signing on (signed), and the
// asynchronous road to its receipt (async). Each road at 1 KiB, 64 KiB and
// 1 MB, the roads alternating, three rounds; then direct and StdIO with 4,
// 16 and 64 clients. Each iteration is one HTTP POST on a connection of its
// own. Latency percentiles (each thread's, averaged over the threads) are
// counters; after the run a summary gives each road's p50 as a ratio to the
// direct road of the same round and size, and the CPU the servers spent per
// request.
//
// Every phase checks that its road ran the connection it names: callHub
// writes "getConnectionMethod() = StdIO" (or "= Socket") once per call, so
// the phase must add exactly one such line per request to the log of the
// callHub that serves it, and none of the other method. A wrong count makes
// the run fail (exit status 1).
//
// The servers use their fixed ports, so this program first moves into a
// network namespace of its own (needs root) and starts the whole server
// there from the build tree. Signing is switched on and off between phases
// by rewriting server.conf and reloading settingsKeeper.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "bench/bench_util.h"
#include "e2e/server_rig.h"

#ifndef QUORVANE_BUILD_DIR
#define QUORVANE_BUILD_DIR "."
#endif
#ifndef QUORVANE_SOURCE_TREE
#define QUORVANE_SOURCE_TREE "."
#endif
#ifndef QUORVANE_GSOAP_ECHO
#define QUORVANE_GSOAP_ECHO ""  // built only where gSOAP is installed
#endif

namespace Quorvane {
namespace {

std::string& namespaceError() {
  static std::string error = "network namespace not set up";
  return error;
}

constexpr int kGsoapSocketPort = 7203;
constexpr int kRoutedPort = 8080;
constexpr int kDirectPort = 8081;
constexpr int kSettingsKeeperPort = 7109;
const int kHubPorts[] = {7101, 7102, 7103, 7106};  // frontHub, both callHubs, relayHub
const char kGsoapNs[] = "urn:quorvane:bench:gsoap";
const char kText[] = "Hello, Quorvane!";

bool haveGsoap() { return QUORVANE_GSOAP_ECHO[0] != '\0'; }

enum Road { kDirect, kStdio, kSocket, kSigned, kAsync, kRoadCount };
const char* const kRoadNames[kRoadCount] = {"direct", "StdIO", "socket", "signed", "async"};

// Envelope sizes of the phases (1 MB stays below entryGate's body limit).
const int kSizes[] = {1024, 65536, 1000000};
int iterationsFor(int size) { return size <= 1024 ? 300 : size <= 65536 ? 150 : 30; }
std::string sizeName(int size) {
  return size >= 1000000 ? "1MB"
         : size >= 1024  ? std::to_string(size / 1024) + "KiB"
                         : std::to_string(size) + "B";
}

// The gSOAP echo service in namespace ns over the connection named
// `name` (connection names are unique across the catalog).
std::pair<std::string, std::string> gsoapDescription(const std::string& file, const std::string& ns,
                                                     const std::string& name,
                                                     const std::string& connection) {
  return {file, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SSML>\n  <service nsuri=\"" + ns +
                    "\">\n    <operation type=\"" + name + "\">echo</operation>\n" +
                    "    <connection name=\"" + name +
                    "\">\n      <synchronizedTTL>30</synchronizedTTL>\n"
                    "      <asynchronizedTTL>30</asynchronizedTTL>\n      " +
                    connection + "\n    </connection>\n  </service>\n</SSML>\n"};
}

// The echo request of the gSOAP service in namespace ns, its text padded
// so that the envelope has `size` bytes; async asks for a receipt.
std::string gsoapRequest(const std::string& ns, int size, bool async) {
  const std::string head =
      std::string(
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">\n") +
      (async ? "  <SOAP-ENV:Header><qh:quorvane-header-block "
               "xmlns:qh=\"urn:quorvane:header-block:1\"><async>true</async>"
               "</qh:quorvane-header-block></SOAP-ENV:Header>\n"
             : "") +
      "  <SOAP-ENV:Body>\n    <m:echo xmlns:m=\"" + ns + "\"><text>" + kText;
  const std::string tail = "</text></m:echo>\n  </SOAP-ENV:Body>\n</SOAP-ENV:Envelope>\n";
  const size_t fixed = head.size() + tail.size();
  const size_t pad = static_cast<size_t>(size) > fixed ? static_cast<size_t>(size) - fixed : 0;
  return head + std::string(pad, 'x') + tail;
}

std::string readFrom(const std::string& path, std::streamoff from) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(from);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A callHub log read on from where the last look ended.
class LogTail {
 public:
  explicit LogTail(std::string path) : path_(std::move(path)) {}
  void skipToEnd() { offset_ += static_cast<std::streamoff>(readFrom(path_, offset_).size()); }
  // The calls of each connection method logged since the last look.
  std::pair<size_t, size_t> stdioAndSocketCalls() {
    const std::string text = readFrom(path_, offset_);
    offset_ += static_cast<std::streamoff>(text.size());
    return {countOf(text, "getConnectionMethod() = StdIO\n"),
            countOf(text, "getConnectionMethod() = Socket\n")};
  }

 private:
  std::string path_;
  std::streamoff offset_ = 0;
};

class Servers {
 public:
  static Servers& get() {
    static Servers servers;
    return servers;
  }
  const std::string& error() const { return error_; }
  const std::string& root() const { return rig_.root(); }

  // Signing on or off: server.conf rewritten, settingsKeeper reloaded.
  bool sign(bool on) {
    if (on == signing_) return true;
    const std::string path = rig_.root() + "/quorvane/etc/server.conf";
    std::string conf = readFrom(path, 0);
    const std::string from = on ? "<add_signature>false" : "<add_signature>true";
    const std::string to = on ? "<add_signature>true" : "<add_signature>false";
    const size_t at = conf.find(from);
    if (at == std::string::npos) return false;
    conf.replace(at, from.size(), to);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << conf;
    const std::string reply = e2e::ServerRig::sendRawTo(kSettingsKeeperPort, "CMD=RELOAD_XML");
    if (reply.find("RESULT=SUCCESS") == std::string::npos) return false;
    // The hubs read server.conf once at start.
    for (int port : kHubPorts) {
      if (!rig_.restartProgram(port)) return false;
    }
    signing_ = on;
    return true;
  }

 private:
  Servers() : direct_dir_("direct-http") {
    if (!namespaceError().empty()) {
      error_ = namespaceError();
      return;
    }
    if (!haveGsoap()) {
      error_ = "built without gSOAP (Debian gsoap and libgsoap-dev)";
      return;
    }
    ::setenv("QUORVANE_TEST_BIN_DIR", QUORVANE_BUILD_DIR, 0);
    ::setenv("QUORVANE_SOURCE_DIR", QUORVANE_SOURCE_TREE, 0);
    e2e::ServerRig::Options options;
    options.ssml.push_back(gsoapDescription(
        "gsoap-stdio.ssml", kGsoapNs, "gsoap-stdio",
        std::string("<StdIO><exec prog=\"") + QUORVANE_GSOAP_ECHO + "\"/></StdIO>"));
    options.ssml.push_back(gsoapDescription(
        "gsoap-socket.ssml", std::string(kGsoapNs) + "-socket", "gsoap-socket",
        "<Socket hostname=\"127.0.0.1\" port=\"" + std::to_string(kGsoapSocketPort) + "\"/>"));
    gsoap_server_.reset(new bench::ServerProcess(
        {QUORVANE_GSOAP_ECHO, "--port", std::to_string(kGsoapSocketPort)}, kGsoapSocketPort, ""));
    if (!gsoap_server_->error().empty()) {
      error_ = gsoap_server_->error();
      return;
    }
    if (!rig_.start(options)) {
      error_ = rig_.error();
      return;
    }
    // The direct road: a second lighttpd running the service as a CGI.
    const std::string dir = direct_dir_.path();
    ::mkdir((dir + "/htdocs").c_str(), 0755);
    std::ofstream(dir + "/lighttpd.conf")
        << "server.modules = ( \"mod_alias\", \"mod_cgi\" )\n"
        << "server.bind = \"127.0.0.1\"\n"
        << "server.port = " << kDirectPort << "\n"
        << "server.document-root = \"" << dir << "/htdocs\"\n"
        << "server.errorlog = \"" << dir << "/error.log\"\n"
        << "server.max-request-size = 2048\n"
        << "alias.url = ( \"/cgi-bin/gsoap\" => \"" << QUORVANE_GSOAP_ECHO << "\" )\n"
        << "$HTTP[\"url\"] =~ \"^/cgi-bin/\" { cgi.assign = ( \"\" => \"\" ) }\n";
    direct_.reset(new bench::ServerProcess(
        {"/usr/sbin/lighttpd", "-D", "-f", dir + "/lighttpd.conf"}, kDirectPort, ""));
    error_ = direct_->error();
  }

  std::unique_ptr<bench::ServerProcess> gsoap_server_;
  e2e::ServerRig rig_;
  bench::ScratchDir direct_dir_;
  std::unique_ptr<bench::ServerProcess> direct_;
  std::string error_;
  bool signing_ = false;
};

// What the summary shows of one single-client phase.
struct PhaseResult {
  double p50_us = 0;
  double cpu_ms_per_request = 0;
};
struct PhaseKey {
  int round, size, road;
  bool operator<(const PhaseKey& o) const {
    return std::tie(round, size, road) < std::tie(o.round, o.size, o.road);
  }
};
std::mutex g_results_mu;
std::map<PhaseKey, PhaseResult> g_results;
std::vector<std::string> g_failures;

void fail(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_results_mu);
  g_failures.push_back(line);
  std::fprintf(stderr, "road_bench: %s\n", line.c_str());
}

// Per phase, outside the client threads: signing set, the logs' ends
// noted, the servers' CPU read (Setup), then the connection counts checked
// and the CPU per request kept (Teardown).
struct Phase {
  LogTail sync_log{""};
  LogTail async_log{""};
  double cpu_before = 0;
  std::map<std::string, double> by_program;
  std::atomic<size_t> requests{0};
  bool ready = false;
};
Phase g_phase;

void phaseSetup(const benchmark::State& state) {
  Servers& servers = Servers::get();
  g_phase.ready = false;
  if (!servers.error().empty()) return;
  const int road = static_cast<int>(state.range(0));
  if (!servers.sign(road == kSigned)) {
    fail("signing could not be switched for the " + std::string(kRoadNames[road]) + " road");
    return;
  }
  const std::string log = servers.root() + "/Quorvane/var/log/";
  g_phase.sync_log = LogTail(log + "callHub_sync.log");
  g_phase.async_log = LogTail(log + "callHub_async.log");
  g_phase.sync_log.skipToEnd();
  g_phase.async_log.skipToEnd();
  g_phase.by_program = bench::descendantCpuByProgram();
  g_phase.cpu_before = bench::descendantCpuSeconds();
  g_phase.requests = 0;
  g_phase.ready = true;
}

void phaseTeardown(const benchmark::State& state) {
  if (!g_phase.ready) return;
  const int road = static_cast<int>(state.range(0));
  const int size = static_cast<int>(state.range(1));
  const int round = static_cast<int>(state.range(2));
  const size_t requests = g_phase.requests.load();
  const std::string phase =
      std::string(kRoadNames[road]) + " " + sizeName(size) + " x" + std::to_string(state.threads());
  std::pair<size_t, size_t> sync = g_phase.sync_log.stdioAndSocketCalls();
  std::pair<size_t, size_t> async = g_phase.async_log.stdioAndSocketCalls();
  if (road == kAsync) {
    // The queued calls run after their receipts: waited for (and their CPU
    // counted) before the phase ends.
    for (int i = 0; i < 600 && async.first < requests; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::pair<size_t, size_t> more = g_phase.async_log.stdioAndSocketCalls();
      async.first += more.first;
      async.second += more.second;
    }
  }
  const size_t want_stdio = road == kStdio || road == kSigned ? requests : 0;
  const size_t want_socket = road == kSocket ? requests : 0;
  const size_t want_async = road == kAsync ? requests : 0;
  if (sync.first != want_stdio || sync.second != want_socket || async.first != want_async ||
      async.second != 0) {
    fail(phase + ": " + std::to_string(requests) + " requests, callHub_sync logged " +
         std::to_string(sync.first) + " StdIO and " + std::to_string(sync.second) +
         " Socket calls, callHub_async " + std::to_string(async.first) + " StdIO and " +
         std::to_string(async.second) + " Socket calls");
  }
  const double cpu = bench::descendantCpuSeconds() - g_phase.cpu_before;
  // QUORVANE_ROAD_CPU=1: where the CPU went, by program (a program's
  // reaped children counted with it: lighttpd holds entryGate and the CGI,
  // callHub its StdIO services).
  const char* by_program = ::getenv("QUORVANE_ROAD_CPU");
  if (by_program != nullptr && std::string(by_program) == "1" && requests > 0) {
    std::string line = phase + " CPU ms/request:";
    for (const auto& [program, seconds] : bench::descendantCpuByProgram()) {
      const double spent = seconds - g_phase.by_program[program];
      if (spent <= 0) continue;
      char cell[96];
      std::snprintf(cell, sizeof(cell), " %s %.2f", program.c_str(),
                    spent * 1000.0 / static_cast<double>(requests));
      line += cell;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  if (state.threads() == 1) {
    std::lock_guard<std::mutex> lock(g_results_mu);
    g_results[{round, size, road}].cpu_ms_per_request =
        cpu * 1000.0 / static_cast<double>(requests);
  }
}

void BM_Road(benchmark::State& state) {
  Servers& servers = Servers::get();
  if (!servers.error().empty()) {
    state.SkipWithError(servers.error().c_str());
    return;
  }
  if (!g_phase.ready) {
    state.SkipWithError("phase not set up");
    return;
  }
  const int road = static_cast<int>(state.range(0));
  const int size = static_cast<int>(state.range(1));
  const std::string ns = road == kSocket ? std::string(kGsoapNs) + "-socket" : kGsoapNs;
  const std::string body = gsoapRequest(ns, size, road == kAsync);
  const int port = road == kDirect ? kDirectPort : kRoutedPort;
  const std::string location = road == kDirect ? "/cgi-bin/gsoap" : "/cgi-bin/entryGate";
  const std::string request = "POST " + location +
                              " HTTP/1.0\r\nHost: localhost\r\n"
                              "Content-Type: text/xml; charset=UTF-8\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  std::vector<double> mine;
  mine.reserve(static_cast<size_t>(state.max_iterations));
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::string answer = e2e::ServerRig::sendRawTo(port, request);
    mine.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    bool ok = road == kAsync ? answer.find("message_id") != std::string::npos
                             : answer.find(kText) != std::string::npos &&
                                   answer.size() > static_cast<size_t>(size) / 2;
    // The signed road's answers carry a signature, the others none.
    if (ok && road != kAsync && road != kDirect) {
      ok = (answer.find("Signature") != std::string::npos) == (road == kSigned);
    }
    if (!ok) {
      state.SkipWithError(("unexpected answer: " + answer.substr(0, 1500)).c_str());
      break;
    }
  }
  g_phase.requests += static_cast<size_t>(state.iterations());
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
  if (mine.empty()) return;
  std::sort(mine.begin(), mine.end());
  auto at = [&mine](double q) { return mine[static_cast<size_t>(q * (mine.size() - 1))]; };
  const auto avg = benchmark::Counter::kAvgThreads;
  state.counters["p50_us"] = benchmark::Counter(at(0.50), avg);
  state.counters["p90_us"] = benchmark::Counter(at(0.90), avg);
  state.counters["p99_us"] = benchmark::Counter(at(0.99), avg);
  if (state.threads() == 1) {
    std::lock_guard<std::mutex> lock(g_results_mu);
    g_results[{static_cast<int>(state.range(2)), size, road}].p50_us = at(0.50);
  }
}

constexpr int kRounds = 3;

void registerPhases() {
  for (int round = 0; round < kRounds; ++round) {
    for (int size : kSizes) {
      for (int road = 0; road < kRoadCount; ++road) {
        benchmark::RegisterBenchmark(("BM_Road/" + std::string(kRoadNames[road]) + "/" +
                                      sizeName(size) + "/round:" + std::to_string(round + 1))
                                         .c_str(),
                                     BM_Road)
            ->Args({road, size, round})
            ->Setup(phaseSetup)
            ->Teardown(phaseTeardown)
            ->UseRealTime()
            ->Iterations(iterationsFor(size));
      }
    }
  }
  // Throughput: direct and StdIO side by side with more clients.
  const int clients[][2] = {{4, 100}, {16, 40}, {64, 10}};
  for (const auto& [threads, iterations] : clients) {
    for (int road : {kDirect, kStdio}) {
      benchmark::RegisterBenchmark(("BM_Road/" + std::string(kRoadNames[road]) + "/1KiB").c_str(),
                                   BM_Road)
          ->Args({road, 1024, kRounds})
          ->Setup(phaseSetup)
          ->Teardown(phaseTeardown)
          ->UseRealTime()
          ->Threads(threads)
          ->Iterations(iterations);
    }
  }
}

// Each road's p50 over the direct road's of the same round and size, and
// the servers' CPU per request.
void printSummary() {
  std::lock_guard<std::mutex> lock(g_results_mu);
  if (g_results.empty()) return;
  std::printf("\nroad      size    p50 ratio to direct (each round)      CPU ms/request\n");
  for (int size : kSizes) {
    for (int road = 0; road < kRoadCount; ++road) {
      std::string ratios, cpus;
      for (int round = 0; round < kRounds; ++round) {
        auto it = g_results.find({round, size, road});
        auto direct = g_results.find({round, size, kDirect});
        if (it == g_results.end() || direct == g_results.end() || direct->second.p50_us <= 0) {
          continue;
        }
        char cell[64];
        std::snprintf(cell, sizeof(cell), " %.2fx (%.2f ms)",
                      it->second.p50_us / direct->second.p50_us, it->second.p50_us / 1000.0);
        ratios += cell;
        std::snprintf(cell, sizeof(cell), " %.2f", it->second.cpu_ms_per_request);
        cpus += cell;
      }
      std::printf("%-9s %-7s%-38s%s\n", kRoadNames[road], sizeName(size).c_str(), ratios.c_str(),
                  cpus.c_str());
    }
  }
}

}  // namespace
}  // namespace Quorvane

int main(int argc, char** argv) {
  // Before any thread starts, so that every server lives in the namespace.
  Quorvane::namespaceError() = Quorvane::bench::enterOwnNetwork();
  Quorvane::registerPhases();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Quorvane::printSummary();
  for (const std::string& line : Quorvane::g_failures) {
    std::fprintf(stderr, "road_bench: FAILED: %s\n", line.c_str());
  }
  return Quorvane::g_failures.empty() ? 0 : 1;
}
