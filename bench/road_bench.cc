// The whole routed road of one synchronous request as a client sees it:
// lighttpd -> entryGate -> frontHub -> callHub -> an echo service over
// standard input and output, and back; beside it the direct road: the same
// echo code as a plain CGI program of a second lighttpd. Two echo services:
// a gSOAP one (generated from gsoap/echo.h, where gSOAP is installed), also
// run as a stand-alone server behind the server (the socket road), and the
// project's example echo code. Also the asynchronous road to its receipt.
// Each iteration is one HTTP POST on a connection of its own; the threaded
// runs give the throughput at 4, 16 and 64 clients. Latency percentiles
// (each thread's, averaged over the threads) are counters.
//
// The servers use their fixed ports, so this program first moves into a
// network namespace of its own (needs root) and starts the whole server
// there from the build tree. QUORVANE_ROAD_SIGN=1 starts it with signing on.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_util.h"
#include "e2e/server_rig.h"
#include "e2e/socket_service.h"
#include "e2e/test_envelopes.h"

#ifndef QUORVANE_BUILD_DIR
#define QUORVANE_BUILD_DIR "."
#endif
#ifndef QUORVANE_SOURCE_TREE
#define QUORVANE_SOURCE_TREE "."
#endif
#ifndef QUORVANE_ECHO_CGI
#define QUORVANE_ECHO_CGI ""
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
const char kGsoapNs[] = "urn:quorvane:bench:gsoap";

bool haveGsoap() { return QUORVANE_GSOAP_ECHO[0] != '\0'; }

// The gSOAP echo service as a StdIO service (namespace kGsoapNs) and as a
// Socket service (kGsoapNs "-socket", which the service also takes), each
// in a description of its own.
std::pair<std::string, std::string> gsoapDescription(const std::string& file, const std::string& ns,
                                                     const std::string& connection) {
  return {file,
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SSML>\n  <service nsuri=\"" + ns +
              "\">\n    <operation type=\"c\">echo</operation>\n"
              "    <connection name=\"c\">\n      <synchronizedTTL>30</synchronizedTTL>\n      " +
              connection + "\n    </connection>\n  </service>\n</SSML>\n"};
}

// The echo request of the gSOAP service in namespace ns.
std::string gsoapRequest(const std::string& ns) {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
             "  <SOAP-ENV:Body>\n    <m:echo xmlns:m=\"") +
         ns +
         "\"><text>Hello, Quorvane!</text></m:echo>\n  </SOAP-ENV:Body>\n</SOAP-ENV:Envelope>\n";
}

const char kRequest[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
    "  <SOAP-ENV:Body>\n"
    "    <m:echo xmlns:m=\"urn:quorvane:examples:echo\">\n"
    "      <text>Hello, Quorvane!</text>\n"
    "    </m:echo>\n"
    "  </SOAP-ENV:Body>\n"
    "</SOAP-ENV:Envelope>\n";

class Road {
 public:
  static Road& get() {
    static Road road;
    return road;
  }
  const std::string& error() const { return error_; }

 private:
  Road() {
    if (!namespaceError().empty()) {
      error_ = namespaceError();
      return;
    }
    ::setenv("QUORVANE_TEST_BIN_DIR", QUORVANE_BUILD_DIR, 0);
    ::setenv("QUORVANE_SOURCE_DIR", QUORVANE_SOURCE_TREE, 0);
    e2e::ServerRig::Options options;
    options.ssml = e2e::testServiceDescriptions();  // the socket road's service
    socket_service_.reset(new e2e::SocketService(e2e::kSocketServicePort));
    if (haveGsoap()) {
      options.ssml.push_back(gsoapDescription(
          "gsoap-stdio.ssml", kGsoapNs,
          std::string("<StdIO><exec prog=\"") + QUORVANE_GSOAP_ECHO + "\"/></StdIO>"));
      options.ssml.push_back(gsoapDescription(
          "gsoap-socket.ssml", std::string(kGsoapNs) + "-socket",
          "<Socket hostname=\"127.0.0.1\" port=\"" + std::to_string(kGsoapSocketPort) + "\"/>"));
      gsoap_server_.reset(new bench::ServerProcess(
          {QUORVANE_GSOAP_ECHO, "--port", std::to_string(kGsoapSocketPort)}, kGsoapSocketPort, ""));
      if (!gsoap_server_->error().empty()) {
        error_ = gsoap_server_->error();
        return;
      }
    }
    const char* sign = ::getenv("QUORVANE_ROAD_SIGN");
    options.add_signature = sign != nullptr && std::string(sign) == "1";
    if (!rig_.start(options)) error_ = rig_.error();
  }

  std::unique_ptr<e2e::SocketService> socket_service_;
  std::unique_ptr<bench::ServerProcess> gsoap_server_;
  e2e::ServerRig rig_;
  std::string error_;
};

constexpr int kDirectPort = 8081;

// A second lighttpd that runs the echo code as a plain CGI program.
class Direct {
 public:
  static Direct& get() {
    static Direct direct;
    return direct;
  }
  const std::string& error() const { return error_; }

 private:
  Direct() : dir_("direct-http"), error_(Road::get().error()) {
    if (!error_.empty()) return;
    const std::string dir = dir_.path();
    ::mkdir((dir + "/htdocs").c_str(), 0755);
    std::ofstream(dir + "/lighttpd.conf")
        << "server.modules = ( \"mod_alias\", \"mod_cgi\" )\n"
        << "server.bind = \"127.0.0.1\"\n"
        << "server.port = " << kDirectPort << "\n"
        << "server.document-root = \"" << dir << "/htdocs\"\n"
        << "server.errorlog = \"" << dir << "/error.log\"\n"
        << "alias.url = ( \"/cgi-bin/echo\" => \"" << QUORVANE_ECHO_CGI << "\",\n"
        << "              \"/cgi-bin/gsoap\" => \"" << QUORVANE_GSOAP_ECHO << "\" )\n"
        << "$HTTP[\"url\"] =~ \"^/cgi-bin/\" { cgi.assign = ( \"\" => \"\" ) }\n";
    server_.reset(new bench::ServerProcess(
        {"/usr/sbin/lighttpd", "-D", "-f", dir + "/lighttpd.conf"}, kDirectPort, ""));
    error_ = server_->error();
  }

  bench::ScratchDir dir_;
  std::unique_ptr<bench::ServerProcess> server_;
  std::string error_;
};

// POSTs body to location on port, iteration by iteration; every answer
// must hold `expected`.
void runPosts(benchmark::State& state, const std::string& error, int port,
              const std::string& location, const std::string& body, const std::string& expected) {
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  const std::string request = "POST " + location +
                              " HTTP/1.0\r\nHost: localhost\r\n"
                              "Content-Type: text/xml; charset=UTF-8\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  std::vector<double> mine;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::string answer = e2e::ServerRig::sendRawTo(port, request);
    mine.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    if (answer.find(expected) == std::string::npos) {
      state.SkipWithError(("unexpected answer: " + answer.substr(0, 1500)).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  if (mine.empty()) return;
  // Each thread's percentiles, averaged over the threads.
  std::sort(mine.begin(), mine.end());
  auto at = [&mine](double q) { return mine[static_cast<size_t>(q * (mine.size() - 1))]; };
  const auto avg = benchmark::Counter::kAvgThreads;
  state.counters["p50_us"] = benchmark::Counter(at(0.50), avg);
  state.counters["p90_us"] = benchmark::Counter(at(0.90), avg);
  state.counters["p99_us"] = benchmark::Counter(at(0.99), avg);
}

void BM_RoutedEcho(benchmark::State& state) {
  runPosts(state, Road::get().error(), 8080, "/cgi-bin/entryGate", kRequest, "Hello, Quorvane!");
}

void BM_DirectEcho(benchmark::State& state) {
  runPosts(state, Direct::get().error(), kDirectPort, "/cgi-bin/echo", kRequest,
           "Hello, Quorvane!");
}

// The asynchronous road to its receipt: frontHub queues the request and
// answers with the message id it gave it.
void BM_AsyncReceipt(benchmark::State& state) {
  std::string request = kRequest;
  request.insert(request.find("  <SOAP-ENV:Body>"),
                 "  <SOAP-ENV:Header><qh:quorvane-header-block "
                 "xmlns:qh=\"urn:quorvane:header-block:1\"><async>true</async>"
                 "</qh:quorvane-header-block></SOAP-ENV:Header>\n");
  runPosts(state, Road::get().error(), 8080, "/cgi-bin/entryGate", request, "message_id");
}

// The socket road: the service is a server already running (the end-to-end
// tests' socket service, one connection at a time), so no process start.
void BM_SocketRoad(benchmark::State& state) {
  runPosts(state, Road::get().error(), 8080, "/cgi-bin/entryGate", e2e::socketRequest("socketCall"),
           "Envelope");
}

// The gSOAP service: as a plain CGI, behind the server over standard input
// and output, and as a stand-alone server behind the server.
void gsoapRoad(benchmark::State& state, int port, const std::string& location,
               const std::string& ns) {
  if (!haveGsoap()) {
    state.SkipWithError("built without gSOAP");
    return;
  }
  runPosts(state, port == kDirectPort ? Direct::get().error() : Road::get().error(), port, location,
           gsoapRequest(ns), "Hello, Quorvane!");
}
void BM_GsoapDirect(benchmark::State& state) {
  gsoapRoad(state, kDirectPort, "/cgi-bin/gsoap", kGsoapNs);
}
void BM_GsoapRouted(benchmark::State& state) {
  gsoapRoad(state, 8080, "/cgi-bin/entryGate", kGsoapNs);
}
void BM_GsoapSocket(benchmark::State& state) {
  gsoapRoad(state, 8080, "/cgi-bin/entryGate", std::string(kGsoapNs) + "-socket");
}
// The roads alternate, so that they see the same load of the machine.
BENCHMARK(BM_GsoapDirect)->UseRealTime()->Iterations(300);
BENCHMARK(BM_GsoapRouted)->UseRealTime()->Iterations(300);
BENCHMARK(BM_GsoapSocket)->UseRealTime()->Iterations(300);
BENCHMARK(BM_GsoapDirect)->UseRealTime()->Threads(4)->Iterations(200);
BENCHMARK(BM_GsoapRouted)->UseRealTime()->Threads(4)->Iterations(200);
BENCHMARK(BM_GsoapDirect)->UseRealTime()->Threads(16)->Iterations(60);
BENCHMARK(BM_GsoapRouted)->UseRealTime()->Threads(16)->Iterations(60);
BENCHMARK(BM_GsoapDirect)->UseRealTime()->Threads(64)->Iterations(15);
BENCHMARK(BM_GsoapRouted)->UseRealTime()->Threads(64)->Iterations(15);

// The example echo code the same way.
BENCHMARK(BM_DirectEcho)->UseRealTime()->Iterations(300);
BENCHMARK(BM_RoutedEcho)->UseRealTime()->Iterations(300);
BENCHMARK(BM_AsyncReceipt)->UseRealTime()->Iterations(300);
BENCHMARK(BM_SocketRoad)->UseRealTime()->Iterations(300);
BENCHMARK(BM_DirectEcho)->UseRealTime()->Threads(4)->Iterations(200);
BENCHMARK(BM_RoutedEcho)->UseRealTime()->Threads(4)->Iterations(200);
BENCHMARK(BM_DirectEcho)->UseRealTime()->Threads(16)->Iterations(60);
BENCHMARK(BM_RoutedEcho)->UseRealTime()->Threads(16)->Iterations(60);
BENCHMARK(BM_DirectEcho)->UseRealTime()->Threads(64)->Iterations(15);
BENCHMARK(BM_RoutedEcho)->UseRealTime()->Threads(64)->Iterations(15);

}  // namespace
}  // namespace Quorvane

int main(int argc, char** argv) {
  // Before any thread starts, so that every server lives in the namespace.
  return Quorvane::bench::runInOwnNetwork(argc, argv, &Quorvane::namespaceError());
}
