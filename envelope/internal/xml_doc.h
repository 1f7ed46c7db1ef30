#ifndef QUORVANE_ENVELOPE_INTERNAL_XML_DOC_H_
#define QUORVANE_ENVELOPE_INTERNAL_XML_DOC_H_

#include <libxml/tree.h>

#include <memory>
#include <string>

namespace Quorvane {
namespace internal {

// The one place where envelope texts are parsed and documents serialised.
// Envelopes come from outside: blank text between elements is dropped, no
// network access is made, and a text that carries a document type
// declaration is refused (SOAP forbids one; refusing it also shuts out
// entity expansion). Thread-safe.

struct DocDeleter {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocDeleter>;

// Checks the libxml2 version and initialises the parser, once per process.
void initLibrary();

// Parses text; null when it is not well-formed, too long for libxml2 or
// carries a DTD. The document may still lack a root element.
DocPtr parse(const std::string& text);

// A new empty document of version "1.0".
DocPtr newDocument();

// xmlDocDumpMemory: declaration line, then the document.
std::string serialize(xmlDoc* doc);

// Text of node's direct text children with entities replaced; "" when none.
std::string nodeText(xmlDoc* doc, xmlNode* node);

// Creates an element in ns whose text is value, escaped as text (never
// parsed as markup); an empty value gives an element without children.
xmlNode* newTextElement(xmlDoc* doc, xmlNs* ns, const char* name, const std::string& value);

// Replaces the children of node by one text node holding value.
void setText(xmlNode* node, const std::string& value);

// libxml2 names as std::string ("" for null).
inline std::string str(const xmlChar* s) {
  return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
}
inline const xmlChar* x(const char* s) { return reinterpret_cast<const xmlChar*>(s); }
inline const xmlChar* x(const std::string& s) {
  return reinterpret_cast<const xmlChar*>(s.c_str());
}

}  // namespace internal
}  // namespace Quorvane

#endif  // QUORVANE_ENVELOPE_INTERNAL_XML_DOC_H_
