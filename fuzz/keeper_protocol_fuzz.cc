// The keeper protocol: one request text as a keeper's connection reads it,
// answered over a small document by query path, as the keepers do.

#include <libxml/parser.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/xmlquery/libxml_setup.h"
#include "core/xmlquery/xml_query.h"
#include "fuzz/fuzz_util.h"
#include "keepers/keeper_server.h"

namespace {

const char kDocument[] =
    "<server_conf><log><path>/var/log</path></log>"
    "<backward><hostname>h1</hostname><hostname>h2</hostname></backward></server_conf>";

class Documents : public Quorvane::KeeperDocuments {
 public:
  Documents() {
    Quorvane::ensureLibxml();
    doc_ = xmlReadMemory(kDocument, sizeof kDocument - 1, "fuzz.xml", nullptr,
                         Quorvane::xmlParseOptions());
  }
  void evaluate(const std::string& query, std::vector<std::string>* values) override {
    Quorvane::XmlQuery compiled(query);
    compiled.getValue(doc_, xmlDocGetRootElement(doc_), *values);
  }
  bool reloadDocuments() override { return true; }

 private:
  xmlDocPtr doc_;
};

Quorvane::KeeperServer* server() {
  static Quorvane::KeeperServer* server = [] {
    // The answer cache and the keeper mutex live below a private root.
    std::string root = scratchDir("qv-fuzz-keeper-XXXXXX");
    setenv("QUORVANE_ROOT", root.c_str(), 1);
    for (const char* dir :
         {"/quorvane", "/quorvane/etc", "/Quorvane", "/Quorvane/var", "/Quorvane/var/log"}) {
      mkdir((root + dir).c_str(), 0700);
    }
    auto* s = new Quorvane::KeeperServer(
        Quorvane::KeeperServerConfig{"FuzzKeeper", 7199, "FUZZKEEPERMTX", "FUZZKEEPERSEM",
                                     "FUZZKEEPERSHM", "::connectProc: reload failed"},
        new Documents());
    if (s->createShm() != 0) abort();
    return s;
  }();
  return server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)server()->handleRequest(fuzzText(data, size));
  return 0;
}
