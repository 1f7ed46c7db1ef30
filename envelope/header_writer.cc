#include "envelope/header_writer.h"

#include <exception>
#include <memory>
#include <vector>

#include "envelope/header_reader.h"
#include "envelope/internal/header_number.h"
#include "envelope/internal/header_paths.h"
#include "envelope/internal/soap_envelope_doc.h"
#include "envelope/internal/soap_names.h"
#include "envelope/local_host.h"
#include "envelope/msg_attr_handler.h"
#include "envelope/to_string.h"
#include "envelope/xml_modifier.h"
#include "platform/log.h"

using Quorvane::MsgAttrHandler;
using Quorvane::XmlModifier;
using Quorvane::XmlNamespace;
using Quorvane::internal::str;
using Quorvane::internal::x;
using Quorvane::platform::errLine;
namespace internal = Quorvane::internal;
namespace path = Quorvane::internal;

namespace {

// Passing this empty optional is not the same as passing no namespace: received_path, attached
// with it, takes the block's prefix, while url and time, attached without it, have none.
const std::optional<XmlNamespace> kParents;  // first namespace in scope
const XmlNamespace kHeaderPair{Quorvane::kHeaderNamespaceUri, Quorvane::kHeaderNamespacePrefix};

// The editor for text, or null when it does not parse (its line is logged).
std::unique_ptr<XmlModifier> editorFor(const std::string& text) {
  // The constructor throws on text it cannot parse. Null lets each writer stop early and report
  // through its own result.
  try {
    return std::make_unique<XmlModifier>(text);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Code 0 is success; a missing parent, for example, gives -101. The bool lets a caller stop at a
// failure or carry on.
bool logAttach(int code) {
  if (code != 0) errLine("attach failed. code=(" + toString(code) + ")");
  return code == 0;
}

void logNotFound(const char* p) {
  errLine("*** ERROR ***");
  errLine(std::string(" query = [") + p + "] is not found.");
}

// A failed query leaves an empty list, so callers can take empty as "not there". An element
// without text still yields a value: <hopcount/> gives one empty string, not an empty list.
std::vector<std::string> valuesOf(MsgAttrHandler& handler, const char* p) {
  std::vector<std::string> values;
  if (handler.queryXml(p, values) != 0) values.clear();
  return values;
}

// A new Header takes the namespace of the root element itself (not the
// first one the root happens to declare); none when the root has none.
int attachHeader(XmlModifier& editor, const char* p, const std::string& value, bool if_absent) {
  std::optional<XmlNamespace> ns = editor.rootNamespace();
  if (ns) {
    return if_absent ? editor.attachIfAbsent(p, value, ns) : editor.attach(p, value, ns);
  }
  // Without a root namespace the presence check is made here. The probe parses the editor's
  // current document rather than the caller's text, so edits already made are seen. Returning 0
  // for a Header that exists counts as success in logAttach.
  if (if_absent) {
    MsgAttrHandler probe;
    probe.setMsg(editor.toString());
    std::vector<std::string> found;
    if (probe.queryXml(p, found) == 0) return 0;
  }
  return editor.attach(p, value);
}

// Looks at the declarations written on node itself, whatever their prefix.
bool declaresNamespace(xmlNode* node, const char* uri) {
  for (xmlNs* ns = node->nsDef; ns != nullptr; ns = ns->next) {
    if (str(ns->href) == uri) return true;
  }
  return false;
}

// Skips text and comments, so indentation between elements does no harm, and compares local names
// only, as the readers do.
xmlNode* firstChildNamed(xmlNode* parent, const char* name) {
  for (xmlNode* n = parent->children; n != nullptr; n = n->next) {
    if (n->type == XML_ELEMENT_NODE && str(n->name) == name) return n;
  }
  return nullptr;
}

std::string receiptFor(const std::string& id) {
  internal::DocPtr doc;
  xmlNode* header = nullptr;
  Quorvane::internal::newSoapEnvelope(&doc, &header);
  xmlNode* block = xmlNewDocNode(doc.get(), nullptr, x("quorvane-header-block"), nullptr);
  xmlAddChild(header, block);
  // The namespace is declared on the block and set before message_id is made, because the new
  // element takes its prefix from block->ns.
  xmlSetNs(block,
           xmlNewNs(block, x(Quorvane::kHeaderNamespaceUri), x(Quorvane::kHeaderNamespacePrefix)));
  xmlAddChild(block, internal::newTextElement(doc.get(), block->ns, "message_id", id));
  return internal::serialize(doc.get());
}

}  // namespace

std::string attachMsgID(std::string& request, const std::string& spoolId,
                        const std::string& operation) {
  // A request that brings its own id gets the same receipt envelope, its id
  // escaped like any value: echoed bare, the client's text was the whole
  // response body.
  std::string existing = getMsgIDContent(request);
  if (!existing.empty()) return receiptFor(existing);
  const std::string id = operation + "." + getLocalhostName() + "." + spoolId;

  internal::DocPtr doc = internal::parse(request);
  if (!doc) {
    errLine("attachMsgID: parsing soapMsg = [" + request + "] failed.");
    return std::string();
  }
  xmlNode* root = xmlDocGetRootElement(doc.get());
  if (root == nullptr) {
    errLine("attachMsgID: empty document");
    return std::string();
  }
  if (!declaresNamespace(root, Quorvane::kSoapEnvelopeUri)) {
    errLine("attachMsgID: wrong namespace of Envelope");
    return std::string();
  }
  if (str(root->name) != "Envelope") {
    errLine("attachMsgID: wrong document type");
    return std::string();
  }
  if (root->children == nullptr) {
    errLine("node1->xmlChildrenNode == NULL");
    return std::string();
  }
  // The id goes into the block the readers find, so that the receipt's id
  // and the stored request's id always agree.
  xmlNode* header = firstChildNamed(root, "Header");
  xmlNode* block = header ? firstChildNamed(header, "quorvane-header-block") : nullptr;
  if (block == nullptr) {
    errLine("attachMsgID: quorvane-header-block not found");
    return std::string();
  }
  // An empty message_id already there is the one the readers see: it gets
  // the id, else the stored request would carry "" while the receipt names
  // the id.
  if (xmlNode* empty = firstChildNamed(block, "message_id")) {
    internal::setText(empty, id);
  } else {
    xmlAddChild(block, internal::newTextElement(doc.get(), block->ns, "message_id", id));
  }
  request = internal::serialize(doc.get());
  return receiptFor(id);
}

// Returns id on every path, also when the answer already carries a different one, which then
// stays.
std::string attachOrUpdateMsgID(std::string& answer, std::string id) {
  std::unique_ptr<XmlModifier> editor = editorFor(answer);
  if (!editor) return id;
  {
    MsgAttrHandler reader;
    reader.setMsg(answer);
    std::vector<std::string> found;
    if (reader.queryXml(path::kMessageId, found) == 0) return id;
  }
  // Header, block and message_id each need the one before as parent. The block is new even when
  // the answer has one; it goes in front, where the readers, who look at the first block only,
  // find the id.
  logAttach(attachHeader(*editor, path::kHeader, "", true));
  logAttach(editor->attach(path::kHeaderNew, "quorvane-header-block", kHeaderPair));
  logAttach(editor->attach(path::kMessageId, id, kHeaderPair));
  answer = editor->toString();
  return id;
}

bool attachBackwardPathToResponse(std::string& answer, const std::string& request) {
  std::unique_ptr<XmlModifier> editor = editorFor(answer);
  if (!editor) return false;
  MsgAttrHandler answerReader, requestReader;
  answerReader.setMsg(answer);
  requestReader.setMsg(request);

  if (!valuesOf(answerReader, path::kBackwardPaths).empty()) {
    errLine("Response Message already has <backward_path>.");
    return true;
  }
  // An answer without one is the usual case: it is copied from the request.
  std::vector<std::string> paths = valuesOf(requestReader, path::kBackwardPaths);
  if (paths.empty()) {
    logNotFound(path::kBackwardPaths);
    errLine("Request Message has no <backward_path>.");
    return false;
  }
  for (const std::string& p : paths) {
    if (!logAttach(editor->attach(path::kBackwardPath, p, kParents))) return false;
  }
  if (!logAttach(editor->attach(path::kResponseMsg, "true", kParents))) return false;
  answer = editor->toString();
  return true;
}

bool attachTTLToResponse(std::string& answer, const std::string& request) {
  std::unique_ptr<XmlModifier> editor = editorFor(answer);
  if (!editor) return false;
  MsgAttrHandler answerReader, requestReader;
  answerReader.setMsg(answer);
  requestReader.setMsg(request);

  if (!valuesOf(answerReader, path::kTtl).empty()) {
    errLine("Response Message already has <ttl>.");
    return true;
  }
  // As above: the request's ttl is copied.
  std::vector<std::string> ttl = valuesOf(requestReader, path::kTtl);
  std::string text = "10";
  if (ttl.empty()) {
    logNotFound(path::kTtl);
    errLine("Request Message has no <ttl>.");
  } else {
    text = ttl.front();
  }
  if (!logAttach(editor->attach(path::kTtl, text, kParents))) return false;

  std::vector<std::string> type = valuesOf(requestReader, path::kTtlType);
  std::string unit = "second";
  if (type.empty()) {
    logNotFound(path::kTtlType);
    errLine("Request Message has no <ttl type=>.");
  } else {
    unit = type.front();
  }
  if (!logAttach(editor->attach(path::kTtlType, unit))) return false;
  answer = editor->toString();
  return true;
}

bool attachReceivedPath(std::string& envelope, const std::string& time, const std::string& url) {
  std::unique_ptr<XmlModifier> editor = editorFor(envelope);
  if (!editor) return false;
  // The call stands left of && so that every part is tried and logged even after a failure.
  // Attaching url before time puts time first in the record.
  bool ok = logAttach(editor->attach(path::kReceivedPathNew, "received_path", kParents));
  ok = logAttach(editor->attach(path::kReceivedUrl, url)) && ok;
  ok = logAttach(editor->attach(path::kReceivedTime, time)) && ok;
  envelope = editor->toString();
  return ok;
}

bool updateBackwardPath(std::string& envelope, const std::string& url) {
  std::unique_ptr<XmlModifier> editor = editorFor(envelope);
  if (!editor) return false;
  // Attaches only when the update did not succeed; that first miss is not logged.
  bool ok = editor->update(path::kBackwardPath, url) == 0 ||
            logAttach(editor->attach(path::kBackwardPath, url, kParents));
  envelope = editor->toString();
  return ok;
}

// The subtraction is unsigned and the result is then read as signed: "3" gives 2, while "0" gives
// 4294967295, written as -1. Read again, that -1 is 4294967295 and becomes -2, so the count keeps
// falling past zero.
bool decreaseHopCount(std::string& envelope) {
  MsgAttrHandler reader;
  reader.setMsg(envelope);
  std::vector<std::string> count = valuesOf(reader, path::kHopcount);
  if (count.empty()) {
    logNotFound(path::kHopcount);
    return false;
  }
  std::unique_ptr<XmlModifier> editor = editorFor(envelope);
  if (!editor) return false;
  // Wraps like the 32-bit arithmetic the count is read with.
  int lowered = static_cast<int>(Quorvane::internal::atoiU32(count.front()) - 1u);
  if (editor->update(path::kHopcount, toString(lowered)) != 0) return false;
  envelope = editor->toString();
  return true;
}

// Does not look for an existing id or Header. The new Header goes in front of any other and is
// thus the one the readers use.
bool attachMsgID(std::string& envelope, const std::string& id) {
  std::unique_ptr<XmlModifier> editor = editorFor(envelope);
  if (!editor) return false;
  logAttach(attachHeader(*editor, path::kEnvelopeNew, "Header", false));
  logAttach(editor->attach(path::kHeaderNew, "quorvane-header-block", kHeaderPair));
  logAttach(editor->attach(path::kMustUnderstand, "1"));
  logAttach(editor->attach(path::kMessageId, id, kParents));
  logAttach(editor->attach(path::kResponseMsg, "true", kParents));
  envelope = editor->toString();
  return true;
}
