/*
 * Holds one parsed envelope and hands each edit to a query compiled from the path. Edits change
 * the tree in place, so toString shows the sum of those made so far. The calls differ mainly in
 * the flags they pass to XmlQuery2::attach: update or create, and with or without a namespace.
 */
#include "envelope/xml_modifier.h"

#include <stdexcept>
#include <vector>

#include "core/common/constants.h"
#include "platform/log.h"

namespace Quorvane {

namespace {
constexpr char kClass[] = "XmlModifier";
}  // namespace

XmlModifier::XmlModifier(const std::string& text) : doc_(internal::parse(text)) {
  if (!doc_) {
    platform::errLine(std::string(kErrorPrefix) + kClass + "::" + kClass +
                      ": xmlParseMemory returned NULL");
    throw std::runtime_error("envelope does not parse");
  }
  if (root() == nullptr) {
    platform::errLine(std::string(kErrorPrefix) + kClass + "::" + kClass + ": empty document");
    doc_.reset();
    throw std::runtime_error("empty document");
  }
}

XmlModifier::~XmlModifier() = default;

std::string XmlModifier::toString() const { return internal::serialize(doc_.get()); }

int XmlModifier::attach(const std::string& path, const std::string& value) {
  XmlQuery2 query(path);
  // The root goes in as the first sibling, without a parent, so the first step of a path must name
  // the root itself, as in "/Envelope/Header/x=?".
  return query.attach(doc_.get(), root(), nullptr, value, false, false, std::nullopt, -1);
}

int XmlModifier::attach(const std::string& path, const std::string& value,
                        const std::optional<XmlNamespace>& ns) {
  XmlQuery2 query(path);
  std::optional<XmlNamespace> copy = ns;
  return query.attach(doc_.get(), root(), nullptr, value, false, true, copy, -1);
}

int XmlModifier::attachIfAbsent(const std::string& path, const std::string& value,
                                const std::optional<XmlNamespace>& ns) {
  std::vector<std::string> found;
  {
    XmlQuery2 query(path);
    // An element with empty text counts as found. A failing code, -103 included, leads on to
    // attach, which then returns its own.
    if (query.getValue(doc_.get(), root(), found) == 0) return 0;
  }
  return attach(path, value, ns);
}

int XmlModifier::update(const std::string& path, const std::string& value) {
  XmlQuery2 query(path);
  return query.attach(doc_.get(), root(), nullptr, value, true, false, std::nullopt, -1);
}

std::optional<XmlNamespace> XmlModifier::rootNamespace() const {
  xmlNode* r = root();
  if (r == nullptr || r->ns == nullptr || r->ns->href == nullptr) {
    return std::nullopt;
  }
  return XmlNamespace{internal::str(r->ns->href), internal::str(r->ns->prefix)};
}

}  // namespace Quorvane
