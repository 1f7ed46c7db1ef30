// The envelope library on a typical request: header block reads and writes
// (each parses the whole text afresh), fault building, and the two query
// classes that sit under them.

#include <benchmark/benchmark.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "envelope/fault_message.h"
#include "envelope/header_reader.h"
#include "envelope/header_writer.h"
#include "envelope/internal/header_paths.h"
#include "envelope/msg_attr_handler.h"
#include "envelope/xml_query2.h"

namespace Quorvane {
namespace {

// Envelope sizes: a small request and one with a large Body.
#define QV_ENVELOPE_SIZES Arg(4096)->Arg(65536)

std::string withoutMessageId(std::string text) {
  const std::string open = "<qh:message_id>";
  const std::string close = "</qh:message_id>";
  std::string::size_type from = text.find(open);
  std::string::size_type to = text.find(close);
  if (from != std::string::npos && to != std::string::npos) {
    text.erase(from, to + close.size() - from);
  }
  return text;
}

// Runs read(envelope) per iteration and reports bytes of envelope read.
template <typename Read>
void runReader(benchmark::State& state, Read read) {
  const std::string envelope = bench::requestEnvelope(static_cast<std::size_t>(state.range(0)));
  bench::AllocStats before = bench::allocStats();
  for (auto _ : state) read(envelope);
  bench::reportAllocs(state, before);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(envelope.size()));
}

void BM_GetMsgIDContent(benchmark::State& state) {
  runReader(state, [](const std::string& e) { bench::keep(getMsgIDContent(e)); });
}
BENCHMARK(BM_GetMsgIDContent)->QV_ENVELOPE_SIZES;

void BM_IsItMsgID(benchmark::State& state) {
  runReader(state, [](const std::string& e) {
    bool poll = false;
    bench::keep(isItMsgID(e, poll));
    bench::keep(poll);
  });
}
BENCHMARK(BM_IsItMsgID)->QV_ENVELOPE_SIZES;

void BM_GetFwdInfoFromHeader(benchmark::State& state) {
  runReader(state, [](const std::string& e) {
    bool has_paths = false, has_hops = false;
    std::vector<std::string> paths;
    unsigned int hops = 0;
    bench::keep(getFwdInfoFromHeader(e, has_paths, paths, has_hops, hops));
    bench::keep(hops);
  });
}
BENCHMARK(BM_GetFwdInfoFromHeader)->QV_ENVELOPE_SIZES;

// The reads frontHub makes of one request before routing it.
void BM_RoutingReads(benchmark::State& state) {
  runReader(state, [](const std::string& e) {
    bool poll = false, has_async = false, async = false, has_paths = false, has_hops = false,
         has_ttl = false;
    std::vector<std::string> paths;
    unsigned int hops = 0, ttl = 0;
    std::string type, backward;
    isItMsgID(e, poll);
    getAsyncInfoFromHeader(e, has_async, async);
    getFwdInfoFromHeader(e, has_paths, paths, has_hops, hops);
    getTTLInfo(e, has_ttl, ttl, type);
    getBackwardPath(e, backward);
    bench::keep(isItResponseMessage(e));
    bench::keep(backward);
  });
}
BENCHMARK(BM_RoutingReads)->QV_ENVELOPE_SIZES;

// Logs each url it finds, so standard error is muted around it.
void BM_GetReceivedPathInfo(benchmark::State& state) {
  bench::QuietStderr quiet;
  runReader(state, [](const std::string& e) {
    bool has = false;
    std::vector<std::string> urls;
    bench::keep(getReceivedPathInfo(e, has, urls));
  });
}
BENCHMARK(BM_GetReceivedPathInfo)->Arg(4096);

// Writers change their argument, so each iteration works on a fresh copy;
// the copy is part of the time (small beside the parse and serialisation).
template <typename Write>
void runWriter(benchmark::State& state, const std::string& envelope, Write write) {
  bench::AllocStats before = bench::allocStats();
  for (auto _ : state) {
    std::string text = envelope;
    write(text);
    bench::keep(text);
  }
  bench::reportAllocs(state, before);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(envelope.size()));
}

void BM_AttachMsgIDToRequest(benchmark::State& state) {
  const std::string request =
      withoutMessageId(bench::requestEnvelope(static_cast<std::size_t>(state.range(0))));
  runWriter(state, request, [](std::string& text) {
    bench::keep(attachMsgID(text, "20261227-000042", "getStockQuote"));
  });
}
BENCHMARK(BM_AttachMsgIDToRequest)->QV_ENVELOPE_SIZES;

void BM_AttachReceivedPath(benchmark::State& state) {
  const std::string request = bench::requestEnvelope(static_cast<std::size_t>(state.range(0)));
  runWriter(state, request, [](std::string& text) {
    bench::keep(
        attachReceivedPath(text, "20261227142705", "http://node1.example:8080/cgi-bin/entryGate"));
  });
}
BENCHMARK(BM_AttachReceivedPath)->QV_ENVELOPE_SIZES;

// What relayHub does to a request before posting it on.
void BM_RelayRewrite(benchmark::State& state) {
  const std::string request = bench::requestEnvelope(static_cast<std::size_t>(state.range(0)));
  runWriter(state, request, [](std::string& text) {
    decreaseHopCount(text);
    attachReceivedPath(text, "20261227142705", "http://node1.example:8080/cgi-bin/entryGate");
    bench::keep(updateBackwardPath(text, "http://node1.example:8080/cgi-bin/entryGate"));
  });
}
BENCHMARK(BM_RelayRewrite)->QV_ENVELOPE_SIZES;

// What callHub does to a service's answer (no header of its own): give it
// the request's id, ttl and backward path. The writers log the lookups that
// find nothing in the answer, so standard error is muted around it.
void BM_AnswerRewrite(benchmark::State& state) {
  const std::string request = bench::requestEnvelope(static_cast<std::size_t>(state.range(0)));
  const std::string answer =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
      "<SOAP-ENV:Body><m:getStockQuoteResponse xmlns:m=\"urn:example:stock\">"
      "<m:price>1234.5</m:price></m:getStockQuoteResponse></SOAP-ENV:Body>"
      "</SOAP-ENV:Envelope>\n";
  bench::QuietStderr quiet;
  runWriter(state, answer, [&request](std::string& text) {
    attachOrUpdateMsgID(text, "getStockQuote.node1.example.20261227-000042");
    attachTTLToResponse(text, request);
    bench::keep(attachBackwardPathToResponse(text, request));
  });
}
BENCHMARK(BM_AnswerRewrite)->Arg(4096);

void BM_CreateSOAPFaultMessage(benchmark::State& state) {
  bench::AllocStats before = bench::allocStats();
  int64_t bytes = 0;
  for (auto _ : state) {
    std::string fault = createSOAPFaultMessage(
        "SOAP-ENV:Server.Timeout", "the service did not answer in time <300 s>",
        "http://node1.example:8080/cgi-bin/entryGate", "node1.example: getStockQuote");
    bytes += static_cast<int64_t>(fault.size());
    bench::keep(fault);
  }
  bench::reportAllocs(state, before);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_CreateSOAPFaultMessage);

// Includes the local host name lookup that every ready-made fault makes.
void BM_MakeTimeoutMessage(benchmark::State& state) {
  bench::AllocStats before = bench::allocStats();
  for (auto _ : state) bench::keep(makeTimeoutMessage());
  bench::reportAllocs(state, before);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MakeTimeoutMessage);

// Parse once and answer one query path, as every header reader does.
void BM_MsgAttrHandlerParseAndQuery(benchmark::State& state) {
  const std::string envelope = bench::requestEnvelope(static_cast<std::size_t>(state.range(0)));
  bench::AllocStats before = bench::allocStats();
  for (auto _ : state) {
    MsgAttrHandler handler(envelope);
    std::vector<std::string> values;
    bench::keep(handler.queryXml(internal::kMessageId, values));
  }
  bench::reportAllocs(state, before);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(envelope.size()));
}
BENCHMARK(BM_MsgAttrHandlerParseAndQuery)->QV_ENVELOPE_SIZES;

// Query cost alone, on a document parsed once: the header block paths.
void BM_MsgAttrHandlerQueryBlock(benchmark::State& state) {
  const char* const paths[] = {internal::kMessageId,   internal::kAsync, internal::kForwardPaths,
                               internal::kHopcount,    internal::kTtl,   internal::kTtlType,
                               internal::kBackwardPath};
  MsgAttrHandler handler(bench::requestEnvelope(4096));
  std::vector<std::string> values;
  for (auto _ : state) {
    for (const char* path : paths) {
      values.clear();
      bench::keep(handler.queryXml(path, values));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(std::size(paths)));
}
BENCHMARK(BM_MsgAttrHandlerQueryBlock);

// The same reads through compiled XmlQuery2 chains, compiled once.
void BM_XmlQuery2GetValueBlock(benchmark::State& state) {
  MsgAttrHandler handler(bench::requestEnvelope(4096));
  xmlDoc* doc = handler.document();
  std::vector<std::unique_ptr<XmlQuery2>> queries;
  for (const char* path :
       {internal::kMessageId, internal::kAsync, internal::kForwardPaths, internal::kHopcount,
        internal::kTtl, internal::kTtlType, internal::kBackwardPath}) {
    queries.push_back(std::make_unique<XmlQuery2>(path));
  }
  std::vector<std::string> values;
  for (auto _ : state) {
    for (auto& query : queries) {
      values.clear();
      bench::keep(query->getValue(doc, xmlDocGetRootElement(doc), values));
    }
  }
  if (values.empty()) state.SkipWithError("backward path not found");
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(queries.size()));
}
BENCHMARK(BM_XmlQuery2GetValueBlock);

void BM_XmlQuery2Compile(benchmark::State& state) {
  for (auto _ : state) {
    XmlQuery2 query(internal::kForwardPaths);
    bench::keep(&query);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_XmlQuery2Compile);

}  // namespace
}  // namespace Quorvane

BENCHMARK_MAIN();
