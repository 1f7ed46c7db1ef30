#ifndef QUORVANE_ENVELOPE_HEADER_WRITER_H_
#define QUORVANE_ENVELOPE_HEADER_WRITER_H_

#include <string>

// Writers of the header block quorvane-header-block. Each parses the text,
// changes it and, on success, replaces the caller's text with the
// re-serialised document (one line after the declaration). A text that
// does not parse is left untouched. Values are written as escaped text.
// Stateless and thread-safe.

// Gives an asynchronous request its message id (operation "." local host
// "." spool id) in its header block and returns the receipt envelope. A
// request that already has an id is untouched and gets the receipt
// envelope of that id; an empty message_id in the block is given the new
// id. On
// failure (not an Envelope of SOAP 1.1, no header block) the
// request is untouched and the result is "".
std::string attachMsgID(std::string& request, const std::string& spoolId,
                        const std::string& operation);

// Gives an answer without message id the id, in a new header block (and a
// new Header when there is none). Returns id.
std::string attachOrUpdateMsgID(std::string& answer, std::string id);

// Copies the request's backward paths into the answer's block and marks it
// with response_msg "true". True also when the answer already has one.
bool attachBackwardPathToResponse(std::string& answer, const std::string& request);

// Copies the request's ttl and its type into the answer's block ("10" and
// "second" when the request has none). True also when the answer has one.
bool attachTTLToResponse(std::string& answer, const std::string& request);

// Puts a new received_path record (time, url) first in the block. False
// when a part of it could not be attached.
bool attachReceivedPath(std::string& envelope, const std::string& time, const std::string& url);

// Sets the first backward_path to url, or adds one. False when neither
// took place.
bool updateBackwardPath(std::string& envelope, const std::string& url);

// Lowers forwarder/hopcount by one (0 becomes -1). False when there is no
// hopcount.
bool decreaseHopCount(std::string& envelope);

// Puts a new Header with a new block holding message_id and response_msg
// "true" first in the envelope.
bool attachMsgID(std::string& envelope, const std::string& id);

#endif  // QUORVANE_ENVELOPE_HEADER_WRITER_H_
