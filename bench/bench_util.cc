#include "bench/bench_util.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <system_error>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUORVANE_BENCH_COUNT_ALLOCS 0
#else
#define QUORVANE_BENCH_COUNT_ALLOCS 1
#endif

namespace {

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
  countAlloc(size);
  return __libc_realloc(ptr, size);
}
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
  AllocStats after = allocStats();
  state.counters["allocs/iter"] = benchmark::Counter(
      static_cast<double>(after.calls - before.calls), benchmark::Counter::kAvgIterations);
  state.counters["alloc_bytes/iter"] = benchmark::Counter(
      static_cast<double>(after.bytes - before.bytes), benchmark::Counter::kAvgIterations);
}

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
  if (::mkdtemp(&tmpl[0]) != nullptr) path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace bench
}  // namespace Quorvane
