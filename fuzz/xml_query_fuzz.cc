// Query paths: compiled and evaluated over a small fixed document. The
// keepers compile paths that other processes send.

#include <libxml/parser.h>

#include <stdexcept>
#include <vector>

#include "core/xmlquery/libxml_setup.h"
#include "core/xmlquery/xml_query.h"
#include "fuzz/fuzz_util.h"

namespace {

const char kDocument[] =
    "<server_conf><log><path>/var/log</path></log>"
    "<backward><hostname a='1'>h1</hostname><hostname>h2</hostname></backward>"
    "<SSML xmlns='urn:x'><service nsuri='urn:a/b'><operation type='t'>op</operation>"
    "</service></SSML></server_conf>";

// Parsed on the first call and shared by all later runs, so a run must only read it. ensureLibxml
// has to come before the first parse.
xmlDocPtr document() {
  static xmlDocPtr doc = [] {
    Quorvane::ensureLibxml();
    // The size leaves out the terminating NUL, which is not part of the XML.
    return xmlReadMemory(kDocument, sizeof kDocument - 1, "fuzz.xml", nullptr,
                         Quorvane::xmlParseOptions());
  }();
  return doc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xmlDocPtr doc = document();
  // A path that cannot be compiled or evaluated may be reported by an exception, which is a normal
  // outcome here; only a crash or another kind of throw ends the fuzzing.
  try {
    Quorvane::XmlQuery query(fuzzText(data, size));
    std::vector<std::string> values;
    query.getValue(doc, xmlDocGetRootElement(doc), values);
    query.isMulti();
  } catch (const std::exception&) {
  }
  return 0;
}
