/*
 * Wraps the libxml2 calls the envelope code shares: parsing text into an owned document, making an
 * empty one, serialising, and reading or setting a node's text. Parsing and creation run the
 * library setup first. A text with a DOCTYPE is not accepted.
 */
#include "envelope/internal/xml_doc.h"

#include <libxml/parser.h>
#include <libxml/xmlversion.h>

#include <climits>

#include "core/xmlquery/libxml_setup.h"

namespace Quorvane {
namespace internal {

namespace {

// SAX hook: the parser reached a DOCTYPE; stop before its internal subset
// (and any entity declaration in it) is read.
void refuseDoctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  xmlStopParser(static_cast<xmlParserCtxt*>(ctx));
}

}  // namespace

void initLibrary() { ensureLibxml(); }

DocPtr parse(const std::string& text) {
  initLibrary();
  // libxml2 takes the size as an int, so longer texts must be turned away before the cast.
  if (text.empty() || text.size() > static_cast<size_t>(INT_MAX)) return nullptr;
  xmlParserCtxt* ctxt = xmlNewParserCtxt();
  if (ctxt == nullptr) return nullptr;
  ctxt->sax->internalSubset = refuseDoctype;
  // The keep-blanks default is per thread in this libxml2: every parse
  // states it itself.
  DocPtr doc(xmlCtxtReadMemory(ctxt, text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                               xmlParseOptions()));
  // xmlStopParser sets disableSAX, so a parse halted at a DOCTYPE fails here even when a partial
  // tree was built.
  bool ok = doc && ctxt->wellFormed && !ctxt->disableSAX && doc->intSubset == nullptr &&
            doc->extSubset == nullptr;
  xmlFreeParserCtxt(ctxt);
  if (!ok) return nullptr;
  return doc;
}

DocPtr newDocument() {
  initLibrary();
  return DocPtr(xmlNewDoc(x("1.0")));
}

std::string serialize(xmlDoc* doc) {
  xmlChar* mem = nullptr;
  int size = 0;
  xmlDocDumpMemory(doc, &mem, &size);
  std::string out;
  if (mem != nullptr) {
    out.assign(reinterpret_cast<const char*>(mem), size > 0 ? size : 0);
    xmlFree(mem);
  }
  return out;
}

std::string nodeText(xmlDoc* doc, xmlNode* node) {
  // Collects the node's direct text only; text inside child elements is not included.
  xmlChar* s = xmlNodeListGetString(doc, node->children, 1);
  std::string out = str(s);
  if (s != nullptr) xmlFree(s);
  return out;
}

xmlNode* newTextElement(xmlDoc* doc, xmlNs* ns, const char* name, const std::string& value) {
  xmlNode* node = xmlNewDocNode(doc, ns, x(name), nullptr);
  if (node != nullptr) setText(node, value);
  return node;
}

void setText(xmlNode* node, const std::string& value) {
  // The null content just clears the node. A value passed here would have its entity references
  // parsed, whereas xmlNodeAddContentLen takes it as raw text.
  xmlNodeSetContent(node, nullptr);
  if (!value.empty()) {
    xmlNodeAddContentLen(node, x(value), static_cast<int>(value.size()));
  }
}

}  // namespace internal
}  // namespace Quorvane
