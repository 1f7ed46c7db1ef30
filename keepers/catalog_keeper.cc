/*
 * Answers query paths from SSML documents that are parsed once and held in memory. Construction
 * takes the directory from server.conf, creates the cache and then loads through the server, which
 * ends in reloadDocuments; that lists the directory and passes each regular file to addXmlList.
 * evaluate walks documents_ in load order. The list owns its libxml2 documents, and freeDocuments
 * releases them before each load and at destruction.
 */
#include "keepers/catalog_keeper.h"

#include <dirent.h>
#include <libxml/parser.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "core/common/constants.h"
#include "core/common/ports.h"
#include "core/config/srv_conf.h"
#include "core/xmlquery/libxml_setup.h"
#include "core/xmlquery/xml_query.h"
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

}  // namespace

std::vector<DirEntry> listDirectory(const std::string& dir) {
  std::vector<DirEntry> entries;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return entries;
  while (struct dirent* e = ::readdir(d)) {
    DirEntry entry;
    entry.name = e->d_name;
    struct stat st;
    // Joined without a separator, so dir must end in "/". stat follows links, so a link to a
    // regular file is listed as regular.
    std::string path = dir + entry.name;
    if (::stat(path.c_str(), &st) != 0) {
      entry.kind = DirEntry::kOther;
    } else if (S_ISDIR(st.st_mode)) {
      entry.kind = DirEntry::kDirectory;
    } else if (S_ISREG(st.st_mode)) {
      entry.kind = DirEntry::kRegular;
    } else {
      entry.kind = DirEntry::kOther;
    }
    entries.push_back(entry);
  }
  ::closedir(d);
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) {
    if (a.name == ".") return b.name != ".";
    if (b.name == ".") return false;
    return a.name < b.name;
  });
  return entries;
}

CatalogKeeper::CatalogKeeper() : ssml_dir_(ssmlDirectory()), server_(catalogConfig(), this) {
  ensureLibxml();
  // Loading empties the cache, so the cache has to exist first.
  if (server_.createShm() != 0) throw std::runtime_error("createShm failed");
  if (loadSSML() != 0) {
    platform::errLine(std::string(kErrorPrefix) + kClassName + "::" + kClassName +
                      ": load ssml file failed");
    throw std::runtime_error("load ssml file failed");
  }
}

CatalogKeeper::~CatalogKeeper() { freeDocuments(); }

void CatalogKeeper::freeDocuments() {
  for (xmlDocPtr doc : documents_) xmlFreeDoc(doc);
  documents_.clear();
}

void CatalogKeeper::logWarning(const std::string& text) const {
  platform::errLine(std::string(kWarningPrefix) + kClassName + text);
}

bool CatalogKeeper::reloadDocuments() {
  freeDocuments();
  std::vector<DirEntry> entries = listDirectory(ssml_dir_);
  for (size_t i = 0; i < entries.size(); ++i) {
    const DirEntry& entry = entries[i];
    if (entry.kind == DirEntry::kDirectory) {
      // "." sorts to index 0 and is passed over silently; ".." and real subdirectories each get a
      // line.
      if (i != 0) platform::errLine("is dir. [" + entry.name + "]");
      continue;
    }
    if (entry.kind != DirEntry::kRegular) continue;
    addXmlList(ssml_dir_ + entry.name);
  }
  return true;  // skipped files never fail the load
}

bool CatalogKeeper::addXmlList(const std::string& path) {
  size_t dot = path.rfind('.');
  // The match is on the text after the last dot and is case-sensitive: "a.ssml" is taken, while
  // "d.ssml.bak" yields "bak" and "c.SSML" yields "SSML", and both are skipped.
  std::string extension = dot == std::string::npos ? path : path.substr(dot + 1);
  if (extension != "ssml") return false;
  ensureLibxml();
  xmlDocPtr doc = xmlReadFile(path.c_str(), nullptr, xmlParseOptions());
  if (doc == nullptr) {
    logWarning("::addXmlList: parsing file " + path + " failed.");
    return false;
  }
  if (xmlDocGetRootElement(doc) == nullptr) {
    logWarning("::addXmlList: empty document " + path);
    xmlFreeDoc(doc);
    return false;
  }
  // From here on the list owns doc; freeDocuments releases it.
  documents_.push_back(doc);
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
