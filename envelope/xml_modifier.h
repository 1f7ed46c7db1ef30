#ifndef QUORVANE_ENVELOPE_XML_MODIFIER_H_
#define QUORVANE_ENVELOPE_XML_MODIFIER_H_

#include <libxml/tree.h>

#include <optional>
#include <string>

#include "envelope/internal/xml_doc.h"
#include "envelope/xml_query2.h"

namespace Quorvane {

// Parses one envelope text, changes it through query paths (XmlQuery2,
// applied from the root element) and serialises it back. Lives for one
// function call; used by one thread.
class XmlModifier {
 public:
  // Parses text; writes one line and throws std::runtime_error when the
  // text does not parse or has no root element.
  explicit XmlModifier(const std::string& text);
  virtual ~XmlModifier();

  XmlModifier(const XmlModifier&) = delete;
  XmlModifier& operator=(const XmlModifier&) = delete;

  // The declaration line, then the document.
  std::string toString() const;

  // New elements and attributes without namespace.
  int attach(const std::string& path, const std::string& value);
  // New elements in ns, or in the first namespace in scope of their parent
  // when ns is empty.
  int attach(const std::string& path, const std::string& value,
             const std::optional<XmlNamespace>& ns);
  // attach, unless the path already finds a value (then 0, no change).
  int attachIfAbsent(const std::string& path, const std::string& value,
                     const std::optional<XmlNamespace>& ns);
  // Sets the text of the element the path reaches; -101 when there is none.
  int update(const std::string& path, const std::string& value);
  // Removes the node at the path's target step.
  int del(const std::string& path);

  // The namespace of the root element itself, if it has one.
  std::optional<XmlNamespace> rootNamespace() const;

  // Paths of the query grammar throw std::runtime_error when malformed.

 private:
  xmlNode* root() const { return xmlDocGetRootElement(doc_.get()); }

  internal::DocPtr doc_;
};

}  // namespace Quorvane

#endif  // QUORVANE_ENVELOPE_XML_MODIFIER_H_
