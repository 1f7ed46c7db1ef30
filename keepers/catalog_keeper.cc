#include "keepers/catalog_keeper.h"

#include <libxml/parser.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "core/common/constants.h"
#include "core/common/ports.h"
#include "core/config/srv_conf.h"
#include "core/xmlquery/libxml_setup.h"
#include "core/xmlquery/xml_query.h"
#include "keepers/ssml_lint.h"
#include "platform/log.h"

namespace Quorvane {

namespace {

const char kClassName[] = "CatalogKeeper";

// The values are positional and most are strings, so a swapped pair would still compile; keep them
// in the order of KeeperServerConfig's fields.
KeeperServerConfig catalogConfig() {
  return KeeperServerConfig{kClassName,         ports::kCatalogKeeper,
                            "CATALOGKEEPERMTX", "CATALOGKEEPERSEM",
                            "CATALOGKEEPERSHM", "::connectProc: reload SSML failed"};
}

std::string ssmlDirectory() {
  SrvConf conf;  // throws when server.conf does not load
  return conf.getSSMLPath();
}

// The first error libxml2 meets in a file: the one that says what is wrong
// (later ones, such as "Premature end of data", follow from it).
struct FirstParseError {
  bool seen = false;
  int line = 0;
  std::string message;
};

void keepFirstError(void*, xmlErrorPtr error) {
  if (error == nullptr || error->ctxt == nullptr) return;
  auto* first = static_cast<FirstParseError*>(static_cast<xmlParserCtxtPtr>(error->ctxt)->_private);
  if (first == nullptr || first->seen) return;
  first->seen = true;
  first->line = error->line;
  first->message = error->message != nullptr ? error->message : "";
}

// Where and why libxml2 gave up on a file: "line N: <its message>".
std::string parseFailure(const FirstParseError& first) {
  if (!first.seen || first.message.empty()) return "no reason given";
  std::string message = first.message;
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
    message.pop_back();
  }
  return "line " + std::to_string(first.line) + ": " + platform::logSafe(message);
}

}  // namespace

std::vector<DirEntry> listDirectory(const std::string& dir) {
  std::vector<DirEntry> entries;
  platform::listFolder(dir.empty() ? "." : dir, &entries);
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) {
    if (a.name == ".") return b.name != ".";
    if (b.name == ".") return false;
    return a.name < b.name;
  });
  return entries;
}

CatalogKeeper::CatalogKeeper() : ssml_dir_(ssmlDirectory()), server_(catalogConfig(), this) {
  ensureLibxml();
  if (server_.createShm() != 0) throw std::runtime_error("createShm failed");
  // A file that does not read fails a reload, but not the start: it is
  // logged, and the other files' services are served.
  if (loadSSML() != 0 && unreadable_files_ == 0) {
    platform::errLine(std::string(kErrorPrefix) + kClassName + "::" + kClassName +
                      ": load ssml file failed");
    throw std::runtime_error("load ssml file failed");
  }
}

CatalogKeeper::~CatalogKeeper() { freeDocuments(); }

void CatalogKeeper::freeDocuments() {
  for (xmlDocPtr doc : documents_) xmlFreeDoc(doc);
  documents_.clear();
  document_paths_.clear();
}

void CatalogKeeper::logWarning(const std::string& text) const {
  platform::errLine(std::string(kWarningPrefix) + kClassName + text);
}

bool CatalogKeeper::reloadDocuments() {
  freeDocuments();
  unreadable_files_ = 0;
  std::vector<DirEntry> entries = listDirectory(ssml_dir_);
  for (size_t i = 0; i < entries.size(); ++i) {
    const DirEntry& entry = entries[i];
    if (entry.kind == DirEntry::kDirectory) {
      if (i != 0) platform::errLine("is dir. [" + entry.name + "]");
      continue;
    }
    if (entry.kind != DirEntry::kRegular) continue;
    addXmlList(ssml_dir_ + entry.name);
  }
  lintOperationTypes(document_paths_, documents_,
                     [this](const std::string& text) { logWarning("::loadSSML: " + text); });
  // Files of another name are not ours to judge; one of ours that does not
  // read would otherwise be reported as loaded.
  return unreadable_files_ == 0;
}

bool CatalogKeeper::addXmlList(const std::string& path) {
  size_t dot = path.rfind('.');
  std::string extension = dot == std::string::npos ? path : path.substr(dot + 1);
  if (extension != "ssml") return false;
  ensureLibxml();
  xmlParserCtxtPtr context = xmlNewParserCtxt();
  FirstParseError first;
  xmlDocPtr doc = nullptr;
  if (context != nullptr) {
    // The parse's own error channel: libxml2's printing stays off.
    context->_private = &first;
    context->sax->serror = keepFirstError;
    doc = xmlCtxtReadFile(context, path.c_str(), nullptr, xmlParseOptions());
  }
  if (doc == nullptr) {
    logWarning("::addXmlList: parsing file " + path + " failed. " + parseFailure(first));
    xmlFreeParserCtxt(context);
    ++unreadable_files_;
    return false;
  }
  xmlFreeParserCtxt(context);
  if (xmlDocGetRootElement(doc) == nullptr) {
    logWarning("::addXmlList: empty document " + path);
    xmlFreeDoc(doc);
    ++unreadable_files_;
    return false;
  }
  lintDocument(path, doc, [this](const std::string& text) { logWarning("::addXmlList: " + text); });
  documents_.push_back(doc);
  document_paths_.push_back(path);
  return true;
}

void CatalogKeeper::evaluate(const std::string& query, std::vector<std::string>* values) {
  XmlQuery compiled(query);  // throws when the path does not compile
  for (xmlDocPtr doc : documents_) {
    int result = compiled.getValue(doc, xmlDocGetRootElement(doc), *values);
    if (result == 0 && !compiled.isMulti()) break;
  }
}

}  // namespace Quorvane
