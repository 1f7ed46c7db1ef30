// Envelopes are libxml2 documents; blocks and elements are views of their
// element nodes.

#include <libxml/SAX2.h>
#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <climits>
#include <cstring>
#include <new>
#include <string>

#include "basekit/internal/records.h"

namespace Quorvane {
namespace internal {
namespace {

// Namespaces are compared by URI, so two different prefixes for one URI are equal. No namespace
// equals only no namespace.
bool sameNamespace(xmlNsPtr a, xmlNsPtr b) {
  if (a == nullptr || b == nullptr) return a == b;
  return xmlStrEqual(a->href, b->href) != 0;
}

// The search starts at n itself, not after it, and skips text, comments and other non-element
// nodes. Null in gives null out.
xmlNodePtr firstElement(xmlNodePtr n) {
  while (n != nullptr && n->type != XML_ELEMENT_NODE) n = n->next;
  return n;
}

// n must not be null, as its next pointer is read at once.
xmlNodePtr nextElement(xmlNodePtr n) { return firstElement(n->next); }

// Header or Body: an element child of the Envelope in the Envelope's
// namespace.
xmlNodePtr soapPart(xmlDocPtr doc, const char* name) {
  xmlNodePtr root = xmlDocGetRootElement(doc);
  if (root == nullptr) return nullptr;
  // Only direct children of the root are looked at, so a Body nested inside some block is not
  // taken for the envelope's own. The first match wins.
  for (xmlNodePtr n = firstElement(root->children); n != nullptr; n = nextElement(n)) {
    if (xmlStrEqual(n->name, BAD_CAST name) && sameNamespace(n->ns, root->ns)) {
      return n;
    }
  }
  return nullptr;
}

// A document type declaration is refused while parsing, before any of its
// entities can be declared.
void refuseInternalSubset(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  // libxml2 hands its SAX callbacks the parser context as user data by default, which is what
  // makes this cast valid.
  xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  ctxt->_private = ctxt;  // marks the refusal
  xmlStopParser(ctxt);
}

// Parses bytes into a document that the caller must free; *out is written only on success. With a
// null charset libxml2 works out the encoding from the bytes and the XML declaration. With a
// charset given, the input is first brought to UTF-8 and the declaration is ignored.
int parseDocument(const char* charset, const unsigned char* data, size_t size, xmlDocPtr* out) {
  std::string utf8;
  const char* encoding = nullptr;
  // Network fetches are off, and parse errors are reported through the result code instead of
  // being printed by libxml2.
  int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  if (charset != nullptr) {
    if (*charset == '\0') return QUORVANE_ERR_INVALID_ARG;
    if (!isUtf8Name(charset)) {
      int rc = convertCharset(charset, data, size, "UTF-8", &utf8);
      if (rc != QUORVANE_SUCCESS) return rc;
      // data now points into utf8, which is declared at function scope because it has to live
      // until the parser has read it.
      data = reinterpret_cast<const unsigned char*>(utf8.data());
      size = utf8.size();
    }
    // The caller's charset holds over what the declaration says.
    encoding = "UTF-8";
    // After a conversion from ISO-8859-1 the text may still declare encoding="ISO-8859-1". Obeying
    // that would decode the UTF-8 bytes a second time and garble every non-ASCII character.
    options |= XML_PARSE_IGNORE_ENC;
  }
  // xmlCtxtReadMemory takes the length as an int, so a larger size would be cut by the cast below.
  if (size > static_cast<size_t>(INT_MAX)) return QUORVANE_ERR_OUT_OF_RANGE;
  if (size == 0) return QUORVANE_ERR_XML_PARSE;
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (ctxt == nullptr) return QUORVANE_ERR_NO_MEMORY;
  // The handlers have to be in place before the read, because they run during it.
  ctxt->sax->internalSubset = refuseInternalSubset;
  // Blanks are content here, whatever the process-wide default says.
  ctxt->sax->ignorableWhitespace = xmlSAX2Characters;
  ctxt->_private = nullptr;
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, reinterpret_cast<const char*>(data),
                                    static_cast<int>(size), nullptr, encoding, options);
  int rc = QUORVANE_SUCCESS;
  // The refusal is tested first so that it keeps its own error code and is not reported as a plain
  // parse error.
  if (ctxt->_private != nullptr) {
    rc = QUORVANE_ERR_XML_DOCTYPE;
  } else if (doc == nullptr || !ctxt->wellFormed) {
    rc = QUORVANE_ERR_XML_PARSE;
  }
  xmlFreeParserCtxt(ctxt);
  if (rc != QUORVANE_SUCCESS) {
    // A refused parse may still have returned a partial document.
    if (doc != nullptr) xmlFreeDoc(doc);
    return rc;
  }
  *out = doc;
  return QUORVANE_SUCCESS;
}

// A null text becomes an empty string object, which is how the missing prefix of a default
// namespace is reported.
int stringOf(const xmlChar* text, QuorvaneString* out) {
  return newString(reinterpret_cast<const char*>(text), out);
}

// Text content of a node as a new string object; *out untouched on failure.
int contentString(xmlNodePtr n, QuorvaneString* out) {
  // libxml2 returns a fresh copy that has to be freed here. For an element it joins the text of
  // all descendants, so a<b>c</b>d gives "acd"; for an attribute it is the value.
  xmlChar* content = xmlNodeGetContent(n);
  int rc = newString(content != nullptr ? reinterpret_cast<const char*>(content) : "", out);
  xmlFree(content);
  return rc;
}

// Accepts true, false, 1 and 0 in lower case with blanks around them. Anything else, such as
// "TRUE" or empty content, is a bad value and leaves *out untouched.
int parseBoolean(xmlNodePtr n, int* out) {
  xmlChar* content = xmlNodeGetContent(n);
  std::string v = content != nullptr ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  const char* blanks = " \t\r\n";
  size_t b = v.find_first_not_of(blanks);
  if (b == std::string::npos) return QUORVANE_ERR_BAD_VALUE;
  // For " true\n" the first non-blank is at 1 and the last at 4, so 4 characters are kept from
  // index 1.
  v = v.substr(b, v.find_last_not_of(blanks) - b + 1);
  if (v == "true" || v == "1") {
    *out = 1;
  } else if (v == "false" || v == "0") {
    *out = 0;
  } else {
    return QUORVANE_ERR_BAD_VALUE;
  }
  return QUORVANE_SUCCESS;
}

// The type name decides what value must point to: a QuorvaneString for "string", an int for
// "boolean". The compiler can't check this through void*, so a mismatch writes through the wrong
// type.
int getTypedValue(xmlNodePtr n, const char* type, void* value) {
  if (type == nullptr || value == nullptr) return QUORVANE_ERR_INVALID_ARG;
  if (std::strcmp(type, "string") == 0) {
    return contentString(n, static_cast<QuorvaneString*>(value));
  }
  if (std::strcmp(type, "boolean") == 0) {
    return parseBoolean(n, static_cast<int*>(value));
  }
  return QUORVANE_ERR_UNKNOWN_TYPE;
}

// The text a typed value is written as.
int typedText(const char* type, const void* value, std::string* text) {
  if (type == nullptr || value == nullptr) return QUORVANE_ERR_INVALID_ARG;
  if (std::strcmp(type, "string") == 0) {
    // For "string" the caller passes the address of its string handle, not the handle itself.
    QuorvaneString s = *static_cast<const QuorvaneString*>(value);
    if (s == nullptr) return QUORVANE_ERR_INVALID_ARG;
    *text = s->text;
  } else if (std::strcmp(type, "boolean") == 0) {
    *text = *static_cast<const int*>(value) != 0 ? "true" : "false";
  } else {
    return QUORVANE_ERR_UNKNOWN_TYPE;
  }
  // The UTF-8 check stops at the first NUL, so the search for an embedded NUL is needed as well.
  // Without it an attribute value would be cut short there when passed on as a C string.
  if (!xmlCheckUTF8(BAD_CAST text->c_str()) || text->find('\0') != std::string::npos) {
    return QUORVANE_ERR_BAD_VALUE;
  }
  return QUORVANE_SUCCESS;
}

// An NCName has no colon and doesn't start with a digit, so "a:b" and "1a" both fail. The 0 means
// that blanks around the name are not tolerated.
bool validName(const char* name) {
  return name != nullptr && xmlValidateNCName(BAD_CAST name, 0) == 0;
}

int addChild(xmlNodePtr parent, const char* name, QuorvaneXMLElm* child) {
  if (parent == nullptr || child == nullptr || name == nullptr) {
    return QUORVANE_ERR_INVALID_ARG;
  }
  if (!validName(name)) return QUORVANE_ERR_XML_NAME;
  // The child shares its parent's namespace record, so no new declaration is written. The node
  // belongs to the document, and the handle given out must not be freed on its own.
  xmlNodePtr n = xmlNewDocNode(parent->doc, parent->ns, BAD_CAST name, nullptr);
  if (n == nullptr) return QUORVANE_ERR_NO_MEMORY;
  xmlAddChild(parent, n);
  *child = handle(n);
  return QUORVANE_SUCCESS;
}

// Finds the first child element by local name in whatever namespace it is. No match is a success
// with *child set to null, so callers have to test the handle as well as the result code.
int getChild(xmlNodePtr parent, const char* name, QuorvaneXMLElm* child) {
  if (parent == nullptr || child == nullptr || name == nullptr) {
    return QUORVANE_ERR_INVALID_ARG;
  }
  *child = nullptr;
  for (xmlNodePtr n = firstElement(parent->children); n != nullptr; n = nextElement(n)) {
    if (xmlStrEqual(n->name, BAD_CAST name)) {
      *child = handle(n);
      break;
    }
  }
  return QUORVANE_SUCCESS;
}

// Steps through child elements with *child as the cursor: null starts at the first, and null comes
// back after the last. Calling again after that starts over. parent is used for the first step
// only, so *child must already be one of its children.
int nextChild(xmlNodePtr parent, QuorvaneXMLElm* child) {
  if (parent == nullptr || child == nullptr) return QUORVANE_ERR_INVALID_ARG;
  xmlNodePtr n = *child == nullptr ? firstElement(parent->children) : nextElement(node(*child));
  *child = handle(n);
  return QUORVANE_SUCCESS;
}

int getName(xmlNodePtr n, QuorvaneString* name) {
  if (n == nullptr || name == nullptr) return QUORVANE_ERR_INVALID_ARG;
  return stringOf(n->name, name);
}

int getNamespace(xmlNodePtr n, QuorvaneXMLNamespace* ns) {
  if (n == nullptr || ns == nullptr) return QUORVANE_ERR_INVALID_ARG;
  *ns = reinterpret_cast<QuorvaneXMLNamespace>(n->ns);
  return QUORVANE_SUCCESS;
}

// Declares (uri, prefix) on n itself and puts n into it.
int setNamespace(xmlNodePtr n, const char* uri, const char* prefix) {
  if (n == nullptr || uri == nullptr || *uri == '\0') return QUORVANE_ERR_INVALID_ARG;
  // An empty prefix is treated like a null one and means the default namespace.
  if (prefix != nullptr && *prefix == '\0') prefix = nullptr;
  // The prefixes xml and xmlns are reserved by the XML namespaces standard and can't be bound
  // freely.
  if (prefix != nullptr && (!validName(prefix) || std::strcmp(prefix, "xml") == 0 ||
                            std::strcmp(prefix, "xmlns") == 0)) {
    return QUORVANE_ERR_XML_NAME;
  }
  xmlNsPtr ns = nullptr;
  // Only declarations on n itself count. One with the same prefix on an ancestor may be overridden
  // here, but two on one element would not be well-formed.
  for (xmlNsPtr d = n->nsDef; d != nullptr; d = d->next) {
    if (xmlStrEqual(d->prefix, BAD_CAST prefix)) {
      ns = d;
      break;
    }
  }
  if (ns != nullptr) {
    if (!xmlStrEqual(ns->href, BAD_CAST uri)) {
      // The copy is made before the old URI is freed, so running out of memory leaves the
      // declaration intact. The record is changed in place, so other nodes that point to it move
      // to the new URI too.
      xmlChar* href = xmlStrdup(BAD_CAST uri);
      if (href == nullptr) return QUORVANE_ERR_NO_MEMORY;
      xmlFree(const_cast<xmlChar*>(ns->href));
      ns->href = href;
    }
  } else {
    ns = xmlNewNs(n, BAD_CAST uri, BAD_CAST prefix);
    if (ns == nullptr) return QUORVANE_ERR_NO_MEMORY;
  }
  xmlSetNs(n, ns);
  return QUORVANE_SUCCESS;
}

// A prefixed declaration of the Envelope's namespace usable at n; declared
// on n when none is in scope. NULL result with rc 0: envelope in no namespace.
int envelopeNamespaceAt(xmlNodePtr n, xmlNsPtr* out) {
  *out = nullptr;
  xmlNodePtr root = xmlDocGetRootElement(n->doc);
  if (root == nullptr || root->ns == nullptr) return QUORVANE_SUCCESS;
  const xmlChar* href = root->ns->href;
  // The search may return a default declaration. That can't serve an attribute, since an
  // unprefixed attribute is in no namespace, so the branch below looks for a prefixed one.
  xmlNsPtr ns = xmlSearchNsByHref(n->doc, n, href);
  if (ns == nullptr || ns->prefix == nullptr) {
    const char* prefix = "SOAP-ENV";
    xmlNsPtr in_scope = xmlSearchNs(n->doc, n, BAD_CAST prefix);
    // If SOAP-ENV is already bound to another URI at this point, reusing it on n would change the
    // meaning of names that rely on it.
    if (in_scope != nullptr && !xmlStrEqual(in_scope->href, href)) prefix = "SOAP-ENV2";
    ns = nullptr;
    // n may declare the URI both as default and with this prefix, and the search above can return
    // the default one. The prefixed one is then reused, as declaring it twice would fail.
    for (xmlNsPtr d = n->nsDef; d != nullptr; d = d->next) {
      if (xmlStrEqual(d->prefix, BAD_CAST prefix) && xmlStrEqual(d->href, href)) ns = d;
    }
    if (ns == nullptr) ns = xmlNewNs(n, href, BAD_CAST prefix);
    if (ns == nullptr) return QUORVANE_ERR_NO_MEMORY;
  }
  *out = ns;
  return QUORVANE_SUCCESS;
}

int setEnvelopeAttr(xmlNodePtr n, const char* name, const char* value) {
  xmlNsPtr ns = nullptr;
  int rc = envelopeNamespaceAt(n, &ns);
  if (rc != QUORVANE_SUCCESS) return rc;
  // An existing attribute of that name and namespace gets the new value, so repeated calls don't
  // pile up duplicates.
  if (xmlSetNsProp(n, ns, BAD_CAST name, BAD_CAST value) == nullptr) {
    return QUORVANE_ERR_NO_MEMORY;
  }
  return QUORVANE_SUCCESS;
}

int nextPart(QuorvaneEnvelope envelope, const char* part, QuorvaneBlock* block) {
  if (envelope == nullptr || block == nullptr) return QUORVANE_ERR_INVALID_ARG;
  // part matters only on the first call; after that the cursor's own siblings are followed. A
  // missing Header or Body gives null with success, just like one without blocks.
  if (*block != nullptr) {
    *block = handle(nextElement(node(*block)));
    return QUORVANE_SUCCESS;
  }
  xmlNodePtr p = soapPart(envelope->doc, part);
  *block = handle(p != nullptr ? firstElement(p->children) : nullptr);
  return QUORVANE_SUCCESS;
}

// Canonicalization asks this for each node; it answers 1 for the apex and everything below it by
// climbing the parent links until the apex or the top is reached.
int visibleInSubtree(void* user_data, xmlNodePtr n, xmlNodePtr parent) {
  xmlNodePtr apex = static_cast<xmlNodePtr>(user_data);
  xmlNodePtr cur = n;
  if (n == nullptr) return 0;
  // A namespace record has no parent link to climb, so the walk starts at the element passed in as
  // parent. Attributes are handled the same way.
  if (n->type == XML_NAMESPACE_DECL || n->type == XML_ATTRIBUTE_NODE) cur = parent;
  for (; cur != nullptr; cur = cur->parent) {
    if (cur == apex) return 1;
  }
  return 0;
}

int storeConverted(const char* charset, const unsigned char* data, size_t size,
                   QuorvaneByteArray bytes) {
  // Canonical XML is UTF-8 by definition, so it is stored unchanged when no other charset is asked
  // for.
  if (charset == nullptr || isUtf8Name(charset)) return setBytes(bytes, data, size);
  std::string converted;
  int rc = convertCharset("UTF-8", data, size, charset, &converted);
  if (rc != QUORVANE_SUCCESS) return rc;
  return setBytes(bytes, converted.data(), converted.size());
}

}  // namespace
}  // namespace internal
}  // namespace Quorvane

using namespace Quorvane::internal;

extern "C" {

int QuorvaneEnvelopeCreateCharEncoding(const char* charset, QuorvaneByteArray bytes,
                                       QuorvaneEnvelope* envelope) {
  if (bytes == nullptr || envelope == nullptr) return QUORVANE_ERR_INVALID_ARG;
  xmlDocPtr doc = nullptr;
  int rc = parseDocument(charset, bytes->data.data(), bytes->size(), &doc);
  if (rc != QUORVANE_SUCCESS) return rc;
  xmlNodePtr root = xmlDocGetRootElement(doc);
  // Only the local name is checked here. The root's namespace may be any, and it then decides
  // which Header and Body are recognized.
  if (root == nullptr || !xmlStrEqual(root->name, BAD_CAST "Envelope")) {
    xmlFreeDoc(doc);
    return QUORVANE_ERR_NOT_ENVELOPE;
  }
  QuorvaneEnvelopeRec* env = new (std::nothrow) QuorvaneEnvelopeRec;
  if (env == nullptr) {
    // Until the record holds the document, each failure path has to free it.
    xmlFreeDoc(doc);
    return QUORVANE_ERR_NO_MEMORY;
  }
  env->doc = doc;
  *envelope = env;
  return QUORVANE_SUCCESS;
}

int QuorvaneEnvelopeGetCharEncodingString(QuorvaneEnvelope envelope, const char* charset,
                                          QuorvaneByteArray bytes) {
  if (envelope == nullptr || bytes == nullptr) return QUORVANE_ERR_INVALID_ARG;
  if (charset != nullptr && *charset == '\0') return QUORVANE_ERR_INVALID_ARG;
  const char* encoding = charset != nullptr ? charset : "UTF-8";
  xmlChar* mem = nullptr;
  int size = 0;
  // The result is also declared in this encoding. An encoding unknown to libxml2 leaves mem null,
  // which is reported as a serialization error.
  xmlDocDumpMemoryEnc(envelope->doc, &mem, &size, encoding);
  if (mem == nullptr || size < 0) {
    xmlFree(mem);
    return QUORVANE_ERR_XML_SERIALIZE;
  }
  int rc = setBytes(bytes, mem, static_cast<size_t>(size));
  xmlFree(mem);
  return rc;
}

int QuorvaneEnvelopeGetBodyCharEncodingString(QuorvaneEnvelope envelope, const char* charset,
                                              QuorvaneByteArray bytes) {
  if (envelope == nullptr || bytes == nullptr) return QUORVANE_ERR_INVALID_ARG;
  if (charset != nullptr && *charset == '\0') return QUORVANE_ERR_INVALID_ARG;
  xmlNodePtr body = soapPart(envelope->doc, "Body");
  if (body == nullptr) return QUORVANE_ERR_NO_BODY;
  xmlOutputBufferPtr out = xmlAllocOutputBuffer(nullptr);
  if (out == nullptr) return QUORVANE_ERR_NO_MEMORY;
  // This is inclusive canonical XML without comments, so namespaces that Body takes over from the
  // Envelope are written on Body itself. The buffer has no encoder and holds UTF-8.
  int n = xmlC14NExecute(envelope->doc, visibleInSubtree, body, XML_C14N_1_0, nullptr, 0, out);
  int rc = QUORVANE_ERR_XML_SERIALIZE;
  if (n >= 0) {
    rc =
        storeConverted(charset, xmlOutputBufferGetContent(out), xmlOutputBufferGetSize(out), bytes);
  }
  // The content pointer belongs to the buffer, so closing it has to wait until the bytes are
  // stored.
  xmlOutputBufferClose(out);
  return rc;
}

int QuorvaneEnvelopeAddHeaderBlockMB(QuorvaneEnvelope envelope, const char* name,
                                     QuorvaneBlock* block) {
  if (envelope == nullptr || name == nullptr || block == nullptr) {
    return QUORVANE_ERR_INVALID_ARG;
  }
  // The name is checked before the tree is touched, so a bad name doesn't leave an empty Header
  // behind.
  if (!validName(name)) return QUORVANE_ERR_XML_NAME;
  xmlDocPtr doc = envelope->doc;
  xmlNodePtr root = xmlDocGetRootElement(doc);
  xmlNodePtr header = soapPart(doc, "Header");
  if (header == nullptr) {
    header = xmlNewDocNode(doc, root->ns, BAD_CAST "Header", nullptr);
    if (header == nullptr) return QUORVANE_ERR_NO_MEMORY;
    if (root->children != nullptr) {
      // The new Header goes before everything else in the Envelope, and so ahead of Body, as SOAP
      // requires.
      xmlAddPrevSibling(root->children, header);
    } else {
      xmlAddChild(root, header);
    }
  }
  // Unlike children made by addChild, a header block starts in no namespace;
  // QuorvaneBlockSetNamespaceMB gives it one.
  xmlNodePtr n = xmlNewDocNode(doc, nullptr, BAD_CAST name, nullptr);
  if (n == nullptr) return QUORVANE_ERR_NO_MEMORY;
  xmlAddChild(header, n);
  // A block in no namespace under a default-namespace Header would otherwise
  // be read back in that namespace.
  if (xmlSearchNs(doc, header, nullptr) != nullptr) {
    // A later QuorvaneBlockSetNamespaceMB without a prefix finds this empty declaration and
    // changes its URI instead of adding a second one.
    xmlNsPtr none = xmlNewNs(n, BAD_CAST "", nullptr);
    if (none == nullptr) return QUORVANE_ERR_NO_MEMORY;
  }
  *block = handle(n);
  return QUORVANE_SUCCESS;
}

// Start with *block null and pass each result back in until it is null again.
int QuorvaneEnvelopeGetNextHeaderBlock(QuorvaneEnvelope envelope, QuorvaneBlock* block) {
  return nextPart(envelope, "Header", block);
}

int QuorvaneEnvelopeGetNextBodyBlock(QuorvaneEnvelope envelope, QuorvaneBlock* block) {
  return nextPart(envelope, "Body", block);
}

// Blocks, elements, attributes and namespaces handed out are pointers into this document, so they
// all become invalid here.
int QuorvaneEnvelopeRelease(QuorvaneEnvelope envelope) {
  if (envelope != nullptr) {
    xmlFreeDoc(envelope->doc);
    delete envelope;
  }
  return QUORVANE_SUCCESS;
}

// ---- block ----

int QuorvaneBlockGetName(QuorvaneBlock block, QuorvaneString* localName) {
  return getName(node(block), localName);
}

int QuorvaneBlockGetNamespace(QuorvaneBlock block, QuorvaneXMLNamespace* ns) {
  return getNamespace(node(block), ns);
}

int QuorvaneBlockSetNamespaceMB(QuorvaneBlock block, const char* uri, const char* prefix) {
  return setNamespace(node(block), uri, prefix);
}

int QuorvaneBlockSetActorAttrMB(QuorvaneBlock block, const char* actor) {
  if (block == nullptr || actor == nullptr) return QUORVANE_ERR_INVALID_ARG;
  // The text goes into the tree as it is, and libxml2 expects UTF-8 there.
  if (!xmlCheckUTF8(BAD_CAST actor)) return QUORVANE_ERR_BAD_VALUE;
  return setEnvelopeAttr(node(block), "actor", actor);
}

int QuorvaneBlockSetMustunderstandAttr(QuorvaneBlock block, int mustUnderstand) {
  if (block == nullptr) return QUORVANE_ERR_INVALID_ARG;
  return setEnvelopeAttr(node(block), "mustUnderstand", mustUnderstand ? "1" : "0");
}

int QuorvaneBlockAddChildMB(QuorvaneBlock block, const char* name, QuorvaneXMLElm* child) {
  return addChild(node(block), name, child);
}

int QuorvaneBlockGetChildMB(QuorvaneBlock block, const char* name, QuorvaneXMLElm* child) {
  return getChild(node(block), name, child);
}

int QuorvaneBlockGetNextChild(QuorvaneBlock block, QuorvaneXMLElm* child) {
  return nextChild(node(block), child);
}

// ---- element ----

int QuorvaneXMLElmGetName(QuorvaneXMLElm elm, QuorvaneString* localName) {
  return getName(node(elm), localName);
}

int QuorvaneXMLElmAddChildMB(QuorvaneXMLElm elm, const char* name, QuorvaneXMLElm* child) {
  return addChild(node(elm), name, child);
}

int QuorvaneXMLElmGetChildMB(QuorvaneXMLElm elm, const char* name, QuorvaneXMLElm* child) {
  return getChild(node(elm), name, child);
}

int QuorvaneXMLElmGetNextChild(QuorvaneXMLElm elm, QuorvaneXMLElm* child) {
  return nextChild(node(elm), child);
}

int QuorvaneXMLElmSetNamespaceMB(QuorvaneXMLElm elm, const char* uri, const char* prefix) {
  return setNamespace(node(elm), uri, prefix);
}

int QuorvaneXMLElmGetNamespace(QuorvaneXMLElm elm, QuorvaneXMLNamespace* ns) {
  return getNamespace(node(elm), ns);
}

// The name may have a prefix, which must already be declared on the element or an ancestor. An
// attribute that exists under the same name and namespace is overwritten. attr may be null if the
// handle isn't wanted.
int QuorvaneXMLElmAddAttributeMB(QuorvaneXMLElm elm, const char* name, const char* type,
                                 const void* value, QuorvaneXMLAttr* attr) {
  xmlNodePtr n = node(elm);
  if (n == nullptr || name == nullptr) return QUORVANE_ERR_INVALID_ARG;
  std::string text;
  int rc = typedText(type, value, &text);
  if (rc != QUORVANE_SUCCESS) return rc;
  std::string qname = name;
  std::string local = qname;
  xmlNsPtr ns = nullptr;
  // "p:id" splits into prefix "p" and local name "id". "a:b:c" leaves "b:c", which the NCName
  // check below refuses.
  size_t colon = qname.find(':');
  if (colon != std::string::npos) {
    std::string prefix = qname.substr(0, colon);
    local = qname.substr(colon + 1);
    ns = xmlSearchNs(n->doc, n, BAD_CAST prefix.c_str());
    if (ns == nullptr) return QUORVANE_ERR_XML_NAME;
  }
  if (!validName(local.c_str())) return QUORVANE_ERR_XML_NAME;
  xmlAttrPtr a = xmlSetNsProp(n, ns, BAD_CAST local.c_str(), BAD_CAST text.c_str());
  if (a == nullptr) return QUORVANE_ERR_NO_MEMORY;
  if (attr != nullptr) *attr = reinterpret_cast<QuorvaneXMLAttr>(a);
  return QUORVANE_SUCCESS;
}

// Compares local names only, so the first attribute with this name is returned whatever its
// namespace. None found is a success with *attr null.
int QuorvaneXMLElmGetAttributeMB(QuorvaneXMLElm elm, const char* name, QuorvaneXMLAttr* attr) {
  xmlNodePtr n = node(elm);
  if (n == nullptr || name == nullptr || attr == nullptr) return QUORVANE_ERR_INVALID_ARG;
  *attr = nullptr;
  for (xmlAttrPtr a = n->properties; a != nullptr; a = a->next) {
    if (xmlStrEqual(a->name, BAD_CAST name)) {
      *attr = reinterpret_cast<QuorvaneXMLAttr>(a);
      break;
    }
  }
  return QUORVANE_SUCCESS;
}

int QuorvaneXMLElmGetAttributeNsMB(QuorvaneXMLElm elm, const char* uri, const char* name,
                                   QuorvaneXMLAttr* attr) {
  xmlNodePtr n = node(elm);
  if (n == nullptr || uri == nullptr || name == nullptr || attr == nullptr) {
    return QUORVANE_ERR_INVALID_ARG;
  }
  *attr = nullptr;
  for (xmlAttrPtr a = n->properties; a != nullptr; a = a->next) {
    // An attribute in no namespace can't match here, even when uri is empty.
    if (a->ns != nullptr && xmlStrEqual(a->name, BAD_CAST name) &&
        xmlStrEqual(a->ns->href, BAD_CAST uri)) {
      *attr = reinterpret_cast<QuorvaneXMLAttr>(a);
      break;
    }
  }
  return QUORVANE_SUCCESS;
}

int QuorvaneXMLElmSetValueMB(QuorvaneXMLElm elm, const char* type, const void* value) {
  xmlNodePtr n = node(elm);
  if (n == nullptr) return QUORVANE_ERR_INVALID_ARG;
  std::string text;
  int rc = typedText(type, value, &text);
  if (rc != QUORVANE_SUCCESS) return rc;
  // The text node is made before the old content goes, so a failed allocation keeps the old value.
  // It takes the text literally, so & and < need no escaping by the caller.
  xmlNodePtr t = xmlNewDocTextLen(n->doc, BAD_CAST text.data(), static_cast<int>(text.size()));
  if (t == nullptr) return QUORVANE_ERR_NO_MEMORY;
  // Handles to former child elements are no longer valid after this.
  xmlNodeSetContent(n, nullptr);  // drops the old children
  xmlAddChild(n, t);
  return QUORVANE_SUCCESS;
}

int QuorvaneXMLElmGetValueMB(QuorvaneXMLElm elm, const char* type, void* value) {
  if (elm == nullptr) return QUORVANE_ERR_INVALID_ARG;
  return getTypedValue(node(elm), type, value);
}

// An element without children counts as text only, and so does CDATA. A comment is enough to make
// the answer 0.
int QuorvaneXMLElmIsTextOnly(QuorvaneXMLElm elm, int* textOnly) {
  xmlNodePtr n = node(elm);
  if (n == nullptr || textOnly == nullptr) return QUORVANE_ERR_INVALID_ARG;
  *textOnly = 1;
  for (xmlNodePtr c = n->children; c != nullptr; c = c->next) {
    if (c->type != XML_TEXT_NODE && c->type != XML_CDATA_SECTION_NODE) {
      *textOnly = 0;
      break;
    }
  }
  return QUORVANE_SUCCESS;
}

// ---- attribute and namespace ----

int QuorvaneXMLAttrGetNamespace(QuorvaneXMLAttr attr, QuorvaneXMLNamespace* ns) {
  // An attribute without a prefix gives null, even inside an element with a default namespace.
  if (attr == nullptr || ns == nullptr) return QUORVANE_ERR_INVALID_ARG;
  *ns = reinterpret_cast<QuorvaneXMLNamespace>(reinterpret_cast<xmlAttrPtr>(attr)->ns);
  return QUORVANE_SUCCESS;
}

int QuorvaneXMLAttrGetValueMB(QuorvaneXMLAttr attr, const char* type, void* value) {
  if (attr == nullptr) return QUORVANE_ERR_INVALID_ARG;
  // xmlAttr begins with the same fields as xmlNode, and libxml2 tells them apart by type, so the
  // shared reader works for both.
  return getTypedValue(reinterpret_cast<xmlNodePtr>(attr), type, value);
}

int QuorvaneXMLNamespaceGetURI(QuorvaneXMLNamespace ns, QuorvaneString* uri) {
  if (ns == nullptr || uri == nullptr) return QUORVANE_ERR_INVALID_ARG;
  return stringOf(reinterpret_cast<xmlNsPtr>(ns)->href, uri);
}

int QuorvaneXMLNamespaceGetPrefix(QuorvaneXMLNamespace ns, QuorvaneString* prefix) {
  if (ns == nullptr || prefix == nullptr) return QUORVANE_ERR_INVALID_ARG;
  return stringOf(reinterpret_cast<xmlNsPtr>(ns)->prefix, prefix);
}

}  // extern "C"
