#include "keepers/ssml_lint.h"

#include <cstring>
#include <set>

#include "platform/log.h"

namespace Quorvane {

namespace {

const char* const kCallableMethods[] = {"StdIO", "Socket"};
const char* const kOtherMethods[] = {"FIFO", "IPC", "Module", "COM"};

std::vector<xmlNodePtr> elementChildren(xmlNodePtr node) {
  std::vector<xmlNodePtr> children;
  for (xmlNodePtr child = node != nullptr ? node->children : nullptr; child != nullptr;
       child = child->next) {
    if (child->type == XML_ELEMENT_NODE) children.push_back(child);
  }
  return children;
}

bool named(xmlNodePtr node, const char* name) {
  return std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

bool namedOneOf(xmlNodePtr node, const char* const* names, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (named(node, names[i])) return true;
  }
  return false;
}

std::string nameOf(xmlNodePtr node) {
  return platform::logSafe(reinterpret_cast<const char*>(node->name));
}

// An attribute's value; false when the element has none.
bool attribute(xmlNodePtr node, const char* name, std::string* value) {
  xmlChar* text = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (text == nullptr) return false;
  *value = reinterpret_cast<const char*>(text);
  xmlFree(text);
  return true;
}

std::string textOf(xmlNodePtr node) {
  xmlChar* text = xmlNodeGetContent(node);
  std::string value = text != nullptr ? reinterpret_cast<const char*>(text) : "";
  xmlFree(text);
  return value;
}

std::vector<xmlNodePtr> services(xmlDocPtr doc) {
  std::vector<xmlNodePtr> found;
  xmlNodePtr root = xmlDocGetRootElement(doc);
  if (root == nullptr || !named(root, "SSML")) return found;
  for (xmlNodePtr child : elementChildren(root)) {
    if (named(child, "service")) found.push_back(child);
  }
  return found;
}

void lintConnection(const std::string& file, xmlNodePtr connection, const SsmlLintLog& log) {
  std::string name;
  attribute(connection, "name", &name);
  const std::string where = file + ": connection \"" + platform::logSafe(name) + "\"";
  bool callable = false, other_method = false, sync_ttl = false, async_ttl = false;
  for (xmlNodePtr child : elementChildren(connection)) {
    if (named(child, "synchronizedTTL")) {
      sync_ttl = true;
    } else if (named(child, "asynchronizedTTL")) {
      async_ttl = true;
    } else if (namedOneOf(child, kCallableMethods, 2)) {
      // The first method element decides: one after it is passed over.
      if (callable || other_method) continue;
      callable = true;
      std::string value;
      if (named(child, "StdIO")) {
        std::vector<xmlNodePtr> exec = elementChildren(child);
        if (exec.empty() || !named(exec[0], "exec") || !attribute(exec[0], "prog", &value)) {
          log(where + ": <StdIO> has no <exec prog=\"...\"/>: the program cannot be run");
        }
      } else if (!attribute(child, "hostname", &value) || !attribute(child, "port", &value)) {
        log(where + ": <Socket> needs both hostname and port");
      }
    } else if (namedOneOf(child, kOtherMethods, 4)) {
      if (!callable) other_method = true;
    } else {
      log(where + " holds the unknown element <" + nameOf(child) + ">");
    }
  }
  if (!callable) {
    log(where +
        " names no method callHub can call (<StdIO> or <Socket>): its operations are not served");
  }
  if (!sync_ttl) {
    log(where +
        " has no <synchronizedTTL>: a synchronous call without a ttl of its own times out at once");
  }
  if (!async_ttl) {
    log(where +
        " has no <asynchronizedTTL>: an asynchronous call without a ttl of its own times out at "
        "once");
  }
}

}  // namespace

void lintDocument(const std::string& path, xmlDocPtr doc, const SsmlLintLog& log) {
  const std::string file = platform::logSafe(path);
  xmlNodePtr root = xmlDocGetRootElement(doc);
  if (root == nullptr) return;
  if (!named(root, "SSML")) {
    log(file + ": the root element is <" + nameOf(root) + ">, not <SSML>: the file offers nothing");
    return;
  }
  for (xmlNodePtr child : elementChildren(root)) {
    if (!named(child, "service"))
      log(file + ": <SSML> holds the unknown element <" + nameOf(child) + ">");
  }
  const std::vector<xmlNodePtr> all = services(doc);
  if (all.empty()) {
    log(file + ": <SSML> holds no <service>: the file offers nothing");
    return;
  }
  for (size_t i = 1; i < all.size(); ++i) {
    std::string nsuri;
    attribute(all[i], "nsuri", &nsuri);
    log(file + ": a second <service> (nsuri \"" + platform::logSafe(nsuri) +
        "\"): a file holds one service, and the connections of any other are never looked up");
  }
  for (xmlNodePtr child : elementChildren(all[0])) {
    if (named(child, "operation")) {
      std::string type;
      if (!attribute(child, "type", &type)) {
        log(file + ": operation \"" + platform::logSafe(textOf(child)) + "\" has no type");
      }
    } else if (named(child, "connection")) {
      lintConnection(file, child, log);
    } else {
      log(file + ": <service> holds the unknown element <" + nameOf(child) + ">");
    }
  }
}

void lintOperationTypes(const std::vector<std::string>& paths, const std::vector<xmlDocPtr>& docs,
                        const SsmlLintLog& log) {
  std::set<std::string> connections;
  for (xmlDocPtr doc : docs) {
    const std::vector<xmlNodePtr> all = services(doc);
    if (all.empty()) continue;
    for (xmlNodePtr child : elementChildren(all[0])) {
      std::string name;
      if (named(child, "connection") && attribute(child, "name", &name)) connections.insert(name);
    }
  }
  for (size_t i = 0; i < docs.size() && i < paths.size(); ++i) {
    for (xmlNodePtr service : services(docs[i])) {
      for (xmlNodePtr child : elementChildren(service)) {
        std::string type;
        if (!named(child, "operation") || !attribute(child, "type", &type)) continue;
        if (connections.count(type) != 0) continue;
        log(platform::logSafe(paths[i]) + ": operation \"" + platform::logSafe(textOf(child)) +
            "\" has the type \"" + platform::logSafe(type) +
            "\", which names no connection: it is not served");
      }
    }
  }
}

}  // namespace Quorvane
