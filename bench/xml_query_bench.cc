// Query paths over server.conf: every program reads its directories and the
// signing switch this way, and settingsKeeper answers every SEARCH with it.

#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "core/xmlquery/libxml_setup.h"
#include "core/xmlquery/xml_query.h"

namespace Quorvane {
namespace {

// Each entry must match something in bench::serverConf(), since BM_XmlQueryEvaluate reports an
// error for a query without values. The position in the list is the benchmark argument, so
// reordering changes which query an argument means.
const char* const kQueries[] = {
    "/server_conf/log/path=?",           "/server_conf/spool/soap_message/path=?",
    "/server_conf/backward/hostname=??", "/server_conf/forwarder/timeout=?",
    "/server_conf/add_signature=?",
};
// Taken from the array, so a new query is registered without further edits: five entries give
// DenseRange(0, 4).
constexpr int kQueryCount = sizeof(kQueries) / sizeof(kQueries[0]);

// Owns one parsed document for a benchmark's run; copying is deleted because two owners would free
// the same tree.
class ConfDoc {
 public:
  // A failed parse leaves doc_ null instead of throwing, so users test doc() before they query.
  ConfDoc() {
    ensureLibxml();
    const std::string text = bench::serverConf();
    doc_ = xmlReadMemory(text.data(), static_cast<int>(text.size()), "server.conf", nullptr,
                         xmlParseOptions());
  }
  // xmlFreeDoc accepts null, so a failed parse needs no check here.
  ~ConfDoc() { xmlFreeDoc(doc_); }
  ConfDoc(const ConfDoc&) = delete;
  ConfDoc& operator=(const ConfDoc&) = delete;

  xmlDocPtr doc() const { return doc_; }
  // The node is part of the document and must not be used after this object is gone.
  xmlNodePtr root() const { return xmlDocGetRootElement(doc_); }

 private:
  xmlDocPtr doc_ = nullptr;
};

void BM_ServerConfParse(benchmark::State& state) {
  ensureLibxml();
  const std::string text = bench::serverConf();
  for (auto _ : state) {
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "server.conf",
                                  nullptr, xmlParseOptions());
    bench::keep(doc);
    // Freed inside the loop, so the measured time covers building the tree and tearing it down.
    xmlFreeDoc(doc);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ServerConfParse);

// Arg: index into kQueries.
void BM_XmlQueryCompile(benchmark::State& state) {
  const std::string query = kQueries[state.range(0)];
  for (auto _ : state) {
    // The object lives for one iteration, so its destruction is timed along with the compile.
    XmlQuery compiled(query);
    bench::keep(&compiled);
  }
  state.SetLabel(query);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_XmlQueryCompile)->DenseRange(0, kQueryCount - 1);

void BM_XmlQueryEvaluate(benchmark::State& state) {
  ConfDoc conf;
  if (conf.doc() == nullptr) {
    state.SkipWithError("server.conf does not parse");
    return;
  }
  const std::string query = kQueries[state.range(0)];
  // Compiled ahead of the loop, which leaves only the lookup in the measured time.
  XmlQuery compiled(query);
  std::vector<std::string> values;
  for (auto _ : state) {
    // Cleared before each lookup, so the check after the loop sees the last result alone. The
    // vector keeps its capacity, which spares later rounds the regrowth.
    values.clear();
    bench::keep(compiled.getValue(conf.doc(), conf.root(), values));
  }
  if (values.empty()) state.SkipWithError("query found nothing");
  state.SetLabel(query);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_XmlQueryEvaluate)->DenseRange(0, kQueryCount - 1);

// What one configuration lookup costs when the path is compiled each time,
// as the settings and configuration readers do.
void BM_XmlQueryCompileAndEvaluateAll(benchmark::State& state) {
  ConfDoc conf;
  if (conf.doc() == nullptr) {
    state.SkipWithError("server.conf does not parse");
    return;
  }
  std::vector<std::string> values;
  for (auto _ : state) {
    // One iteration runs the whole list, hence the multiplied item count below: 1,000 iterations
    // report 5,000 items, and the item rate is per lookup.
    for (const char* query : kQueries) {
      values.clear();
      XmlQuery compiled(query);
      bench::keep(compiled.getValue(conf.doc(), conf.root(), values));
    }
  }
  state.SetItemsProcessed(state.iterations() * kQueryCount);
}
BENCHMARK(BM_XmlQueryCompileAndEvaluateAll);

}  // namespace
}  // namespace Quorvane

BENCHMARK_MAIN();
