#ifndef QUORVANE_BENCH_BENCH_UTIL_H_
#define QUORVANE_BENCH_BENCH_UTIL_H_

// Shared pieces of the benchmarks: sample texts shaped like the server's
// traffic, a heap allocation counter, a scratch directory and a way to keep
// the code's own error lines out of the benchmark output.
//
// Not thread-safe except the allocation counter, which counts every thread.

#include <benchmark/benchmark.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Quorvane {
namespace bench {

// benchmark::DoNotOptimize on a const reference. Its overload for a
// non-const lvalue (Google Benchmark 1.7) uses a two-alternative asm
// constraint that GCC can miscompile, handing on the variable's address
// instead of its value; the const form only reads.
template <typename T>
inline void keep(const T& value) {
  benchmark::DoNotOptimize(value);
}

// A request envelope with a full header block (message id, async flag,
// forwarder with two forward paths and a hop count, one received path, ttl,
// backward path) and a Body operation whose parameters bring the whole
// text to about body_bytes (never below the fixed part).
std::string requestEnvelope(std::size_t body_bytes = 1024);

// A server.conf as a production site would have it.
std::string serverConf();

// Heap calls (malloc, calloc, realloc) made by every thread since start.
// Counting is off in sanitizer builds, whose runtimes own malloc.
struct AllocStats {
  std::uint64_t calls = 0;
  std::uint64_t bytes = 0;
};
bool allocCounting();
AllocStats allocStats();

// Adds "allocs/iter" and "alloc_bytes/iter" for what happened since
// `before`; nothing when counting is off.
void reportAllocs(benchmark::State& state, const AllocStats& before);

// Points standard error at /dev/null while alive, so that the lines a code
// path logs on purpose do not flood the benchmark output.
class QuietStderr {
 public:
  QuietStderr();
  ~QuietStderr();
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_;
};

// A fresh directory under /tmp, removed with its content on destruction.
class ScratchDir {
 public:
  explicit ScratchDir(const char* tag);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Moves the calling process into a network namespace of its own with only
// "lo", up (needs root; call before any thread starts). "" on success, else
// why not.
std::string enterOwnNetwork();

// main() of a benchmark program whose servers need their fixed ports:
// enterOwnNetwork() before any thread starts (its answer into
// *network_error), then the benchmarks named on the command line.
int runInOwnNetwork(int argc, char** argv, std::string* network_error);

// CPU seconds (user and system) of every live process below this one,
// their reaped children included, this process itself left out: what the
// servers a benchmark started have spent. Clock-tick granularity per
// process, so take differences over many iterations.
double descendantCpuSeconds();
// The same by program name (the kernel's command name of each process).
std::map<std::string, double> descendantCpuByProgram();

// Whether something accepts TCP connections on 127.0.0.1:port.
bool portAnswers(int port);

// A built server program of the system, started with a run-time root of its
// own (QUORVANE_ROOT is set for this process too) and its log file as the
// argument, waited for until it listens on port; stopped by its pid.
class ServerProcess {
 public:
  // network_error: what enterOwnNetwork() said.
  ServerProcess(const std::string& program, int port, const std::string& root,
                const std::string& network_error);
  // Any program with its own arguments, waited for until it listens on port.
  ServerProcess(const std::vector<std::string>& argv, int port, const std::string& network_error);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // "" when it runs, else why not.
  const std::string& error() const { return error_; }

 private:
  void start(const std::vector<std::string>& argv, int port, const std::string& network_error);

  pid_t pid_ = -1;
  std::string error_;
};

}  // namespace bench
}  // namespace Quorvane

#endif  // QUORVANE_BENCH_BENCH_UTIL_H_
