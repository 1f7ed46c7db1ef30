#ifndef QUORVANE_KEEPERS_CATALOG_KEEPER_H_
#define QUORVANE_KEEPERS_CATALOG_KEEPER_H_

#include <libxml/tree.h>

#include <string>
#include <vector>

#include "keepers/keeper_server.h"
#include "platform/file_util.h"

namespace Quorvane {

// One entry of a directory listing.
using DirEntry = platform::FolderEntry;

// The entries of dir: "." first, then every other name in byte order
// (readdir order is arbitrary, and the load order decides which document
// answers a "=?" query). Empty when dir cannot be listed.
std::vector<DirEntry> listDirectory(const std::string& dir);

// catalogKeeper: answers query paths over every "*.ssml" document of the
// SSML directory on port 7108, with the answer cache "CATALOGKEEPERSHM".
// Documents are loaded at construction and on RELOAD_XML, each load
// emptying the cache. A "*.ssml" file that does not parse is logged with the
// parser's line and message and skipped; it fails a RELOAD_XML ("reload
// failed", the other files loaded) but not the start. Mistakes in a file's
// shape that leave operations unservable are logged as they are met.
// Thread-safe as KeeperServer is.
class CatalogKeeper : public KeeperDocuments {
 public:
  // Throws when server.conf does not load, the cache cannot be created or
  // the catalog does not load.
  CatalogKeeper();
  ~CatalogKeeper() override;

  int run() { return server_.run(); }
  // (Re)loads the documents under the keeper mutex and empties the cache.
  int loadSSML() { return server_.reload(); }
  KeeperServer& server() { return server_; }
  size_t documentCount() const { return documents_.size(); }

  // Parses one file into the list; false when it is skipped (a file that
  // does not parse, or has no root, counts as unreadable).
  bool addXmlList(const std::string& path);

  void evaluate(const std::string& query, std::vector<std::string>* values) override;
  bool reloadDocuments() override;

 private:
  void freeDocuments();
  void logWarning(const std::string& text) const;

  std::string ssml_dir_;
  std::vector<xmlDocPtr> documents_;
  std::vector<std::string> document_paths_;  // the file of each document
  int unreadable_files_ = 0;                 // of the last load
  KeeperServer server_;
};

}  // namespace Quorvane

#endif  // QUORVANE_KEEPERS_CATALOG_KEEPER_H_
