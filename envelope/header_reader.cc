/*
 * Answers questions about an envelope's header by running fixed query paths over a parsed
 * document. ParsedEnvelope owns the handler that parses the text, and its first and all reduce a
 * query to found or not found; the free functions build on these two. Most functions that take
 * text wrap it in a temporary ParsedEnvelope and hand over to their overload, so both forms give
 * the same answer. Where the return value is fixed at true, the answer lies in the output
 * parameters.
 */
#include "envelope/header_reader.h"

#include <algorithm>
#include <memory>

#include "envelope/internal/header_number.h"
#include "envelope/internal/header_paths.h"
#include "envelope/internal/operation_element.h"
#include "envelope/msg_attr_handler.h"
#include "platform/log.h"

using Quorvane::MsgAttrHandler;
using Quorvane::platform::errLine;
namespace path = Quorvane::internal;

namespace Quorvane {

// A failed parse is not reported here. It shows later as a null document(), which is how
// getBackwardPath and isItAsyncFwdFinalReceiver tell an unreadable text from a missing element.
ParsedEnvelope::ParsedEnvelope(const std::string& text)
    : handler_(std::make_unique<MsgAttrHandler>()) {
  handler_->setMsg(text);
}

ParsedEnvelope::~ParsedEnvelope() = default;

xmlDoc* ParsedEnvelope::document() const { return handler_->document(); }

// The reference is valid only as long as this object. It is not const even on a const object, so
// changes made through it can alter what later reads find.
MsgAttrHandler& ParsedEnvelope::handler() const { return *handler_; }

// A failed query and an empty result both count as not found, and *value then keeps what it held.
// Callers rely on that for their defaults. A null value asks only whether the path finds
// something.
bool ParsedEnvelope::first(const char* p, std::string* value) const {
  std::vector<std::string> values;
  if (handler_->queryXml(p, values) != 0 || values.empty()) return false;
  if (value != nullptr) *value = values.front();
  return true;
}

// The query fills a local list first, so values is unchanged on failure. On success the finds are
// appended, so a caller that wants only these must clear its list before.
bool ParsedEnvelope::all(const char* p, std::vector<std::string>* values) const {
  std::vector<std::string> found;
  if (handler_->queryXml(p, found) != 0 || found.empty()) return false;
  values->insert(values->end(), found.begin(), found.end());
  return true;
}

}  // namespace Quorvane

using Reader = Quorvane::ParsedEnvelope;

std::string getMsgIDContent(const std::string& envelope) {
  // The explicit construction selects the other overload; the temporary lives until that call has
  // returned.
  return getMsgIDContent(Reader(envelope));
}

std::string getMsgIDContent(const Reader& envelope) {
  std::string id;
  // The result can be ignored: when nothing is found, id is still empty.
  envelope.first(path::kMessageId, &id);
  return id;
}

bool isItMsgID(const std::string& envelope, bool& isPoll) {
  return isItMsgID(Reader(envelope), isPoll);
}

bool isItMsgID(const Reader& envelope, bool& isPoll) {
  // Set before the first return, so a message without message_id is reported as no poll.
  isPoll = false;
  if (!envelope.first(path::kMessageId, nullptr)) return true;
  // A Body without an element is empty however it is laid out: the blanks
  // of a pretty-printed poll are no operation.
  isPoll = Quorvane::internal::operationElement(envelope.document()) == nullptr;
  return true;
}

bool getAsyncInfoFromHeader(const std::string& envelope, bool& hasAsync, bool& async) {
  return getAsyncInfoFromHeader(Reader(envelope), hasAsync, async);
}

bool getAsyncInfoFromHeader(const Reader& envelope, bool& hasAsync, bool& async) {
  hasAsync = false;
  async = false;
  std::string text;
  if (envelope.first(path::kAsync, &text)) {
    // The comparison is exact. "True" or an empty element leaves both flags false, the same as no
    // async element at all.
    if (text == "true") {
      hasAsync = true;
      async = true;
    } else if (text == "false") {
      hasAsync = true;
    }
  }
  return true;
}

bool getFwdInfoFromHeader(const std::string& envelope, bool& hasForwardPath,
                          std::vector<std::string>& forwardPaths, bool& hasHopcount,
                          unsigned int& hopcount) {
  return getFwdInfoFromHeader(Reader(envelope), hasForwardPath, forwardPaths, hasHopcount,
                              hopcount);
}

bool getFwdInfoFromHeader(const Reader& reader, bool& hasForwardPath,
                          std::vector<std::string>& forwardPaths, bool& hasHopcount,
                          unsigned int& hopcount) {
  hasForwardPath = false;
  hasHopcount = false;
  // all() appends, so paths left from an earlier call would otherwise stay in front of the new
  // ones.
  forwardPaths.clear();
  if (reader.all(path::kForwardPaths, &forwardPaths)) hasForwardPath = true;
  std::string text;
  if (reader.first(path::kHopcount, &text)) {
    // Set because the element exists, whether or not its text is a number: "3x" gives 3, an empty
    // text 0 and "-1" 4294967295.
    hasHopcount = true;
    hopcount = Quorvane::internal::atoiU32(text);
  }
  return true;
}

bool getReceivedPathInfo(const std::string& envelope, bool& hasReceivedPath,
                         std::vector<std::string>& urls) {
  hasReceivedPath = false;
  urls.clear();
  // The temporary reader is gone once the condition has been evaluated; the loop is unaffected
  // because urls holds its own strings.
  if (Reader(envelope).all(path::kReceivedUrls, &urls)) {
    hasReceivedPath = true;
    for (const std::string& url : urls) {
      errLine("SOAPMessage::getReceivedInfo:values = " + url);
    }
  }
  return true;
}

int countReceivedPaths(const std::string& envelope) { return countReceivedPaths(Reader(envelope)); }

int countReceivedPaths(const Reader& envelope) {
  std::vector<std::string> names;
  if (!envelope.all(path::kBlockChildren, &names)) return 0;
  // The list holds the names of the block's children, so ttl, received_path, received_path counts
  // as 2.
  return static_cast<int>(std::count(names.begin(), names.end(), "received_path"));
}

bool isSoapFaultEnvelope(const std::string& text) {
  std::string name;
  return Reader(text).first(path::kBodyFirst, &name) && name == "Fault";
}

bool getTTLInfo(const std::string& envelope, bool& hasTTL, unsigned int& ttl, std::string& type) {
  return getTTLInfo(Reader(envelope), hasTTL, ttl, type);
}

bool getTTLInfo(const Reader& reader, bool& hasTTL, unsigned int& ttl, std::string& type) {
  hasTTL = false;
  std::string text;
  if (!reader.first(path::kTtl, &text)) {
    type = "";
    return true;
  }
  ttl = Quorvane::internal::atoiU32(text);
  hasTTL = true;
  // The type is a second query and may find nothing although the ttl was found; the caller's old
  // text must not survive that.
  if (!reader.first(path::kTtlType, &type)) type = "";
  return true;
}

bool getBackwardPath(const std::string& envelope, std::string& backwardPath) {
  backwardPath = "";
  Reader reader(envelope);
  if (reader.first(path::kBackwardPath, &backwardPath)) return true;
  // A request that started here has none: only an envelope that could not
  // be read at all is a failure.
  if (reader.document() == nullptr) {
    errLine("*** ERROR ***");
    errLine(std::string("[") + path::kBackwardPath + "] is not exist.");
  }
  return false;
}

bool isItResponseMessage(const std::string& envelope) {
  return isItResponseMessage(Reader(envelope));
}

bool isItResponseMessage(const Reader& envelope) {
  std::string text;
  return envelope.first(path::kResponseMsg, &text) && text == "true";
}

bool hasUndeleteTag(const std::string& envelope) {
  std::vector<std::string> names;
  if (!Reader(envelope).all(path::kBlockChildren, &names)) return false;
  // The presence of the name is enough; the element's text is not read.
  return std::find(names.begin(), names.end(), "undelete") != names.end();
}

bool isItAsyncFwdFinalReceiver(const std::string& envelope,
                               const std::vector<std::string>& ownUrls) {
  return isItAsyncFwdFinalReceiver(Reader(envelope), ownUrls);
}

bool isItAsyncFwdFinalReceiver(const Reader& reader, const std::vector<std::string>& ownUrls) {
  std::vector<std::string> paths;
  if (reader.all(path::kForwardPaths, &paths)) {
    // back() is valid because all() returns true only after adding at least one value. With paths
    // A, B, C only an own URL "C" matches, character for character. A forward path settles the
    // answer alone: received_path is not consulted after a mismatch.
    return std::find(ownUrls.begin(), ownUrls.end(), paths.back()) != ownUrls.end();
  }
  if (reader.first(path::kReceivedPath, nullptr)) return true;
  // A request straight from its client has neither: not the final receiver
  // of a forwarding, which is no failure. Only an unreadable envelope is.
  if (reader.document() == nullptr) {
    errLine("*** ERROR ***");
    errLine(std::string(" query = [") + path::kReceivedPath + "] is not found.");
  }
  return false;
}
