// One channel round trip over loopback, as every hop between two server
// processes makes it: open handshake, one text each way, close handshake on
// a second connection. The listener serves each connection on a thread of
// its own, as the real servers do. It listens on a free non-system port, so
// this needs no network namespace.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "bench/bench_util.h"
#include "core/channel/channel_descriptor.h"
#include "core/channel/channel_manager.h"
#include "core/channel/channel_selector.h"
#include "core/channel/channel_server.h"
#include "core/channel/map_util.h"
#include "core/channel/socket_io.h"
#include "platform/net.h"

namespace Quorvane {
namespace {

// A port nobody listens on right now, from the kernel.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// Answers each spool id with another one, like a table keeper's PUSH.
class EchoListener : public ChannelManager {
 public:
  void doProc(int socket) override {
    serveChannel(socket, "EchoListener", [](ChannelDescriptor& channel, MapUtil&) {
      std::string id;
      if (channel.read(id) > 0) channel.write("answer-" + id);
    });
  }
};

class BenchSelector : public ChannelSelector {
 public:
  explicit BenchSelector(int port) { setSocketAddr(port); }
  std::string makeOpenRequest(int) override {
    MapUtil map(":", "=");
    map.insert("CMD", "OPEN");
    map.insert("OPERATION", "PUSH");
    return map.toString();
  }
  std::string makeCloseRequest() override {
    MapUtil map(":", "=");
    map.insert("CMD", "CLOSE");
    return map.toString();
  }
};

// The listener of the process; run() never returns, so it and its thread
// live until exit.
int listenerPort() {
  static const int port = [] {
    int p = freePort();
    if (p <= 0) return -1;
    auto* listener = new EchoListener;
    listener->setSocketAddr(p);
    std::thread([listener] { listener->run(); }).detach();
    for (int i = 0; i < 500; ++i) {
      // A close request is the one probe the listener answers quietly.
      int fd = platform::connectOwnHost(p);
      if (fd >= 0) {
        std::string reply;
        bool answered = Quorvane::write(fd, "CMD=CLOSE") > 0 && Quorvane::read(fd, reply) > 0;
        platform::closeSocket(fd);
        if (answered) return p;
      }
      ::usleep(10 * 1000);
    }
    return -1;
  }();
  return port;
}

void BM_ChannelRoundTrip(benchmark::State& state) {
  const int port = listenerPort();
  if (port < 0) {
    state.SkipWithError("listener did not start");
    return;
  }
  const std::string id = "getStockQuote.node1.example.20261227-000042";
  const std::string expected = "answer-" + id;
  bench::AllocStats before = bench::allocStats();
  for (auto _ : state) {
    BenchSelector selector(port);
    ChannelDescriptor channel;
    if (selector.open(channel, 0) != 0) {
      state.SkipWithError("open failed");
      break;
    }
    std::string answer;
    channel.write(id);
    channel.read(answer);
    if (selector.close(channel) != 0 || answer != expected) {
      state.SkipWithError("exchange or close failed");
      break;
    }
  }
  bench::reportAllocs(state, before);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChannelRoundTrip)->UseRealTime();

}  // namespace
}  // namespace Quorvane

BENCHMARK_MAIN();
