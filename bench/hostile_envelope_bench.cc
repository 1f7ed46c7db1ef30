// Envelopes of nearly the size limit shaped to be dear to parse. Each shape
// the element bounds let through must cost one parse (a header read, as
// frontHub makes many of) no more than a few milliseconds; the shapes
// beyond the bounds cost only the bounds pass, which entryGate makes
// before the server sees them.

#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_util.h"
#include "envelope/element_bounds.h"
#include "envelope/header_reader.h"

namespace Quorvane {
namespace {

const std::size_t kSize = 1000000;  // just under the 1 MB body limit

std::string envelopeAround(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<SOAP-ENV:Header><qh:quorvane-header-block xmlns:qh=\"urn:quorvane:header-block:1\">"
         "<message_id>m1</message_id></qh:quorvane-header-block></SOAP-ENV:Header>"
         "<SOAP-ENV:Body>" +
         body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// unit repeated until the envelope is about kSize bytes.
std::string repeated(const std::string& unit) {
  std::string body;
  while (body.size() + unit.size() < kSize - 400) body += unit;
  return body;
}

std::string attributes(std::size_t count, bool declarations) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += declarations ? " xmlns:p" + std::to_string(i) + "=\"u" + std::to_string(i) + "\""
                         : " a" + std::to_string(i) + "=\"\"";
  }
  return text;
}

std::string nested(int depth) {
  std::string open, close;
  for (int i = 0; i < depth; ++i) {
    open += "<n>";
    close += "</n>";
  }
  return open + close;
}

// The shapes, by index (the label names each); those below kAllowedShapes
// are within the bounds.
std::string shape(int index, const char** label) {
  switch (index) {
    case 0:
      *label = "256 attributes per element";
      return envelopeAround(repeated("<e" + attributes(256, false) + "/>"));
    case 1:
      *label = "64 declarations per element";
      return envelopeAround(repeated("<e" + attributes(64, true) + "/>"));
    case 2:
      *label = "256 attributes + 64 declarations";
      return envelopeAround(repeated("<e" + attributes(256, false) + attributes(64, true) + "/>"));
    case 3:
      *label = "empty elements";
      return envelopeAround(repeated("<a/>"));
    case 4:
      *label = "nesting 250 deep";
      return envelopeAround(repeated(nested(250)));
    case 5:
      *label = "one long text";
      return envelopeAround("<t>" + std::string(kSize - 600, 'x') + "</t>");
    case 6:
      *label = "character references";
      return envelopeAround(repeated("&#x41;&lt;"));
    case 7:
      *label = "comments";
      return envelopeAround(repeated("<!-- c -->"));
    case 8:
      *label = "long attribute values";
      return envelopeAround(repeated("<e a=\"" + std::string(60000, 'v') + "\"/>"));
    case 9:
      *label = "16 attributes per element";
      return envelopeAround(repeated("<e" + attributes(16, false) + "/>"));
    case 10:
      *label = "100,000 attributes (refused)";
      return envelopeAround("<e" + attributes(100000, false) + "/>");
    default:
      *label = "30,000 declarations (refused)";
      return envelopeAround("<e" + attributes(30000, true) + "/>");
  }
}

const int kAllowedShapes = 10;
const int kShapes = 12;

void BM_ParseAllowedShape(benchmark::State& state) {
  const char* label = "";
  const std::string envelope = shape(static_cast<int>(state.range(0)), &label);
  if (!withinElementBounds(envelope)) state.SkipWithError("shape beyond the bounds");
  for (auto _ : state) bench::keep(getMsgIDContent(envelope));
  state.SetLabel(label);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(envelope.size()));
}
BENCHMARK(BM_ParseAllowedShape)->DenseRange(0, kAllowedShapes - 1)->Unit(benchmark::kMillisecond);

void BM_BoundsPass(benchmark::State& state) {
  const char* label = "";
  const std::string envelope = shape(static_cast<int>(state.range(0)), &label);
  for (auto _ : state) bench::keep(withinElementBounds(envelope));
  state.SetLabel(label);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(envelope.size()));
}
BENCHMARK(BM_BoundsPass)->DenseRange(0, kShapes - 1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace Quorvane

BENCHMARK_MAIN();
