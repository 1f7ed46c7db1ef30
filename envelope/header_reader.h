#ifndef QUORVANE_ENVELOPE_HEADER_READER_H_
#define QUORVANE_ENVELOPE_HEADER_READER_H_

#include <memory>
#include <string>
#include <vector>

#include "envelope/msg_attr_handler.h"

// Readers of the header block quorvane-header-block in an envelope's
// Header. Each call on a text parses it afresh (a ParsedEnvelope spares
// that); only the first Header, the
// first block in it and the first element of each name are looked at, and
// elements are matched by local name whatever their namespace. A text that
// does not parse reads as one without header block. Outputs are set only
// as each comment says. Stateless and thread-safe.

namespace Quorvane {

// An envelope parsed once for several of the readers below: each reader
// that a request's routing asks in turn has a form that takes one, and
// gives what the form that takes the text gives. A text that does not
// parse reads as one without header block. Not thread-safe: one object,
// one thread.
class ParsedEnvelope {
 public:
  explicit ParsedEnvelope(const std::string& text);
  ~ParsedEnvelope();
  ParsedEnvelope(const ParsedEnvelope&) = delete;
  ParsedEnvelope& operator=(const ParsedEnvelope&) = delete;

  // The first value of a query path, if the path finds one.
  bool first(const char* path, std::string* value) const;
  // Appends every value of a query path; false when it finds none.
  bool all(const char* path, std::vector<std::string>* values) const;
  // The parsed document, or null.
  xmlDoc* document() const;
  MsgAttrHandler& handler() const;

 private:
  std::unique_ptr<MsgAttrHandler> handler_;
};

}  // namespace Quorvane

// The text of the first message_id; "" when there is none.
std::string getMsgIDContent(const std::string& envelope);
std::string getMsgIDContent(const Quorvane::ParsedEnvelope& envelope);

// Always true. isPoll: the message has a message_id and an empty Body (or
// none).
bool isItMsgID(const std::string& envelope, bool& isPoll);
bool isItMsgID(const Quorvane::ParsedEnvelope& envelope, bool& isPoll);

// Always true. (true, true) for async "true", (true, false) for "false",
// else (false, false).
bool getAsyncInfoFromHeader(const std::string& envelope, bool& hasAsync, bool& async);
bool getAsyncInfoFromHeader(const Quorvane::ParsedEnvelope& envelope, bool& hasAsync, bool& async);

// Always true. All forward_path texts of the first forwarder, in order, and
// its first hopcount read like atoi into 32 bits (hopcount untouched when
// there is none).
bool getFwdInfoFromHeader(const std::string& envelope, bool& hasForwardPath,
                          std::vector<std::string>& forwardPaths, bool& hasHopcount,
                          unsigned int& hopcount);
bool getFwdInfoFromHeader(const Quorvane::ParsedEnvelope& envelope, bool& hasForwardPath,
                          std::vector<std::string>& forwardPaths, bool& hasHopcount,
                          unsigned int& hopcount);

// Always true. The url texts of the first (newest) received_path; each is
// logged.
bool getReceivedPathInfo(const std::string& envelope, bool& hasReceivedPath,
                         std::vector<std::string>& urls);

// The number of received_path entries, one per relay the envelope passed.
int countReceivedPaths(const std::string& envelope);
int countReceivedPaths(const Quorvane::ParsedEnvelope& envelope);

// Whether the text is an envelope whose Body holds a Fault first.
bool isSoapFaultEnvelope(const std::string& text);

// Always true. The first ttl read like atoi (untouched when none) and its
// attribute type ("" when that ttl has none).
bool getTTLInfo(const std::string& envelope, bool& hasTTL, unsigned int& ttl, std::string& type);
bool getTTLInfo(const Quorvane::ParsedEnvelope& envelope, bool& hasTTL, unsigned int& ttl,
                std::string& type);

// The first backward_path; false and two log lines when there is none.
bool getBackwardPath(const std::string& envelope, std::string& backwardPath);

// Whether the first response_msg reads "true".
bool isItResponseMessage(const std::string& envelope);
bool isItResponseMessage(const Quorvane::ParsedEnvelope& envelope);

// Whether the block has a child named undelete.
bool hasUndeleteTag(const std::string& envelope);

// Whether this server, named by ownUrls, is the final receiver of a
// forwarded request: the last forward_path is one of ownUrls, or, without
// forward path, the block holds a received_path (else two log lines).
bool isItAsyncFwdFinalReceiver(const std::string& envelope,
                               const std::vector<std::string>& ownUrls);
bool isItAsyncFwdFinalReceiver(const Quorvane::ParsedEnvelope& envelope,
                               const std::vector<std::string>& ownUrls);

#endif  // QUORVANE_ENVELOPE_HEADER_READER_H_
