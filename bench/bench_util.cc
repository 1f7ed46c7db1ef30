/*
 * Supplies the benchmarks with allocation counts, sample documents, a private network and a server
 * process to measure. runInOwnNetwork enters the namespace before the benchmarks run, so servers
 * they start listen inside it; an error text passed on to ServerProcess keeps it from starting
 * anything. Allocation figures are differences between two snapshots of process-wide counters, and
 * CPU figures are read from /proc for the descendants of this process.
 */
#include "bench/bench_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUORVANE_BENCH_COUNT_ALLOCS 0
#else
#define QUORVANE_BENCH_COUNT_ALLOCS 1
#endif

namespace {

// Constant-initialized, so they are ready for malloc calls made before any constructor has run.
// Relaxed order keeps each sum exact, though a reader may see a call whose bytes are not added
// yet.
std::atomic<std::uint64_t> g_alloc_calls{0};
std::atomic<std::uint64_t> g_alloc_bytes{0};

inline void countAlloc(std::size_t bytes) {
  g_alloc_calls.fetch_add(1, std::memory_order_relaxed);
  g_alloc_bytes.fetch_add(bytes, std::memory_order_relaxed);
}

}  // namespace

#if QUORVANE_BENCH_COUNT_ALLOCS
// glibc lets the program replace malloc; these count and hand the call on to
// glibc's own allocator, so libxml2 and OpenSSL are counted as well.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* ptr, std::size_t size);
void __libc_free(void* ptr);

void* malloc(std::size_t size) {
  countAlloc(size);
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  countAlloc(count * size);
  return __libc_calloc(count, size);
}
void* realloc(void* ptr, std::size_t size) {
  // Counts one call and the full new size: a block taken from 100 to 200 bytes adds 200.
  countAlloc(size);
  return __libc_realloc(ptr, size);
}
// Not counted: the totals only grow, so they tell how much was asked for and nothing about what is
// still held.
void free(void* ptr) { __libc_free(ptr); }
}
#endif

namespace Quorvane {
namespace bench {

std::string requestEnvelope(std::size_t body_bytes) {
  std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
      "<SOAP-ENV:Header>"
      "<qh:quorvane-header-block xmlns:qh=\"urn:quorvane:header-block:1\" "
      "SOAP-ENV:mustUnderstand=\"1\">"
      "<qh:message_id>getStockQuote.node1.example.20261227-000042</qh:message_id>"
      "<qh:async>true</qh:async>"
      "<qh:forwarder>"
      "<qh:forward_path>http://relay1.example:8080/cgi-bin/entryGate</qh:forward_path>"
      "<qh:forward_path>http://node2.example/cgi-bin/entryGate</qh:forward_path>"
      "<qh:hopcount>8</qh:hopcount>"
      "</qh:forwarder>"
      "<qh:received_path><qh:time>20261227142700</qh:time>"
      "<qh:url>http://node0.example/cgi-bin/entryGate</qh:url></qh:received_path>"
      "<qh:ttl type=\"second\">300</qh:ttl>"
      "<qh:backward_path>http://node0.example/cgi-bin/entryGate</qh:backward_path>"
      "</qh:quorvane-header-block>"
      "</SOAP-ENV:Header>"
      "<SOAP-ENV:Body>"
      "<m:getStockQuote xmlns:m=\"urn:example:stock\">";
  const std::string tail = "</m:getStockQuote></SOAP-ENV:Body></SOAP-ENV:Envelope>\n";
  std::string body;
  // body_bytes is the least size of the whole envelope. When head and tail alone reach it no
  // element is added; otherwise the result passes it by less than one element.
  for (int i = 0; head.size() + body.size() + tail.size() < body_bytes; ++i) {
    body += "<m:symbol seq=\"" + std::to_string(i) + "\">QRV" + std::to_string(1000 + i) +
            " trade &amp; settle, lot 100</m:symbol>\n";
  }
  return head + body + tail;
}

std::string serverConf() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<server_conf>\n"
         "  <log>\n    <path>/srv/quorvane/log</path>\n  </log>\n"
         "  <spool>\n"
         "    <soap_message>\n      <path>/srv/quorvane/spool/</path>\n    </soap_message>\n"
         "    <async_table>\n      <path>/srv/quorvane/table</path>\n    </async_table>\n"
         "  </spool>\n"
         "  <run>\n"
         "    <pid>\n      <path>/srv/quorvane/run/pid</path>\n    </pid>\n"
         "    <socket>\n      <path>/srv/quorvane/run/socket/</path>\n    </socket>\n"
         "  </run>\n"
         "  <security>\n    <keys>\n      <path>/srv/quorvane/keys</path>\n    </keys>\n"
         "  </security>\n"
         "  <ssml>\n    <path>/srv/quorvane/ssml/</path>\n  </ssml>\n"
         "  <backward>\n"
         "    <protocol>http</protocol>\n"
         "    <hostname>node1.example</hostname>\n"
         "    <hostname>node1</hostname>\n"
         "    <hostname>192.0.2.11</hostname>\n"
         "    <port>8080</port>\n"
         "    <cgi_location>/cgi-bin/entryGate</cgi_location>\n"
         "  </backward>\n"
         "  <forwarder>\n"
         "    <protocol>http</protocol>\n"
         "    <hostname>relay1.example</hostname>\n"
         "    <port>8080</port>\n"
         "    <cgi_location>/cgi-bin/entryGate</cgi_location>\n"
         "    <timeout>30</timeout>\n"
         "  </forwarder>\n"
         "  <add_signature>true</add_signature>\n"
         "</server_conf>\n";
}

bool allocCounting() { return QUORVANE_BENCH_COUNT_ALLOCS != 0; }

AllocStats allocStats() {
  AllocStats s;
  s.calls = g_alloc_calls.load(std::memory_order_relaxed);
  s.bytes = g_alloc_bytes.load(std::memory_order_relaxed);
  return s;
}

void reportAllocs(benchmark::State& state, const AllocStats& before) {
  if (!allocCounting()) return;
  // Taken before the counters map is touched, because its inserts allocate and would be counted
  // too. With 1000 iterations, 5000 further calls are reported as 5.
  AllocStats after = allocStats();
  state.counters["allocs/iter"] = benchmark::Counter(
      static_cast<double>(after.calls - before.calls), benchmark::Counter::kAvgIterations);
  state.counters["alloc_bytes/iter"] = benchmark::Counter(
      static_cast<double>(after.bytes - before.bytes), benchmark::Counter::kAvgIterations);
}

// Points descriptor 2 itself at /dev/null, so output from C libraries and child processes is
// silenced as well as std::cerr, until the destructor puts the saved descriptor back.
QuietStderr::QuietStderr() : saved_(::dup(STDERR_FILENO)) {
  int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd >= 0) {
    ::dup2(null_fd, STDERR_FILENO);
    ::close(null_fd);
  }
}

QuietStderr::~QuietStderr() {
  if (saved_ >= 0) {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
}

ScratchDir::ScratchDir(const char* tag) {
  std::string tmpl = std::string("/tmp/qv-bench-") + tag + "-XXXXXX";
  // mkdtemp writes the chosen name over the X's, hence the writable buffer. On failure path_ stays
  // empty, which the destructor takes as nothing to remove.
  if (::mkdtemp(&tmpl[0]) != nullptr) path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string enterOwnNetwork() {
  // unshare moves just the calling thread and what it starts afterwards, so this has to run before
  // other threads exist. It needs privileges that ordinary users often lack; the reason for a
  // refusal is returned as text, and an empty string means success.
  if (::unshare(CLONE_NEWNET) != 0)
    return std::string("no network namespace: ") + std::strerror(errno);
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request;
  std::memset(&request, 0, sizeof(request));
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (up) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  if (fd >= 0) ::close(fd);
  return up ? "" : "loopback of the network namespace not up";
}

int runInOwnNetwork(int argc, char** argv, std::string* network_error) {
  *network_error = enterOwnNetwork();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

std::map<std::string, double> descendantCpuByProgram() {
  struct Stat {
    pid_t parent;
    std::string program;
    unsigned long long ticks;
  };
  std::map<pid_t, Stat> all;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string text;
    std::getline(in, text);
    // The command name may hold blanks and parentheses: fields count from
    // the last ")".
    const size_t open = text.find('(');
    const size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream fields(text.substr(close + 1));
    std::string state;
    long long parent = 0;
    std::string skip;
    fields >> state >> parent;
    // In proc's numbering state is field 3 and parent 4; the nine skipped are 5 to 13, which
    // leaves utime to cstime as 14 to 17.
    for (int i = 0; i < 9; ++i) fields >> skip;  // pgrp .. cmajflt
    unsigned long long utime = 0, stime = 0, cutime = 0, cstime = 0;
    if (!(fields >> utime >> stime >> cutime >> cstime)) continue;
    // cutime and cstime hold the time of children already waited for, so short-lived helpers still
    // count, under the name of the parent that reaped them.
    all[static_cast<pid_t>(std::stoll(name))] = {static_cast<pid_t>(parent),
                                                 text.substr(open + 1, close - open - 1),
                                                 utime + stime + cutime + cstime};
  }
  const pid_t self = ::getpid();
  const double tick = 1.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::map<std::string, double> seconds;
  for (const auto& [pid, stat] : all) {
    pid_t up = stat.parent;
    // Climbs from parent to parent until this process, pid 1 or an unknown pid is met. With self
    // 100, a server 200 under it and its child 300, up goes 200, 100 and the child counts. The
    // listing is no single snapshot, so the limit of 64 steps ends a loop that reused pids could
    // form.
    for (int depth = 0; depth < 64 && up > 1 && up != self; ++depth) {
      auto it = all.find(up);
      up = it == all.end() ? 0 : it->second.parent;
    }
    if (up == self && pid != self) seconds[stat.program] += static_cast<double>(stat.ticks) * tick;
  }
  return seconds;
}

double descendantCpuSeconds() {
  double total = 0;
  for (const auto& [program, seconds] : descendantCpuByProgram()) total += seconds;
  return total;
}

bool portAnswers(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr;
  std::memset(&addr, 0, sizeof(addr));
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The kernel completes the connection once the port is listening, even before the server calls
  // accept; the server sees a client that closes without sending.
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(fd);
  return ok;
}

ServerProcess::ServerProcess(const std::string& program, int port, const std::string& root,
                             const std::string& network_error) {
  ::setenv("QUORVANE_ROOT", root.c_str(), 1);
  start({program, root + "/" + program.substr(program.rfind('/') + 1) + ".log"}, port,
        network_error);
}

ServerProcess::ServerProcess(const std::vector<std::string>& argv, int port,
                             const std::string& network_error) {
  start(argv, port, network_error);
}

void ServerProcess::start(const std::vector<std::string>& argv, int port,
                          const std::string& network_error) {
  if (!network_error.empty()) {
    error_ = network_error;
    return;
  }
  const std::string& program = argv[0];
  if (program.empty() || ::access(program.c_str(), X_OK) != 0) {
    error_ = "program not built: " + program;
    return;
  }
  // Checked before the fork, because another listener on the port would answer the probe below and
  // pass for the new server.
  if (portAnswers(port)) {
    error_ = "port " + std::to_string(port) + " is taken inside the own network namespace";
    return;
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::execv(program.c_str(), args.data());
    ::_exit(127);
  }
  // Up to 500 probes with 10 ms between them, about 5 seconds. If they run out, pid_ stays set and
  // the destructor still ends the child. A failed fork leaves pid_ at -1 and skips the loop.
  for (int i = 0; i < 500 && pid_ > 0; ++i) {
    if (portAnswers(port)) return;
    ::usleep(10 * 1000);
  }
  error_ = program + " did not start listening";
}

// Waits with no time limit for the child to end. Its CPU time then passes to this process, which
// descendantCpuByProgram leaves out, so CPU figures must be read while the server still runs.
ServerProcess::~ServerProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

}  // namespace bench
}  // namespace Quorvane
