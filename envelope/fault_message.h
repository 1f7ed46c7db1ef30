#ifndef QUORVANE_ENVELOPE_FAULT_MESSAGE_H_
#define QUORVANE_ENVELOPE_FAULT_MESSAGE_H_

#include <string>

// SOAP 1.1 fault envelopes: the declaration line, then one line holding
// SOAP-ENV:Envelope / Body / Fault with the unqualified children faultcode,
// faultstring, faultactor (only when the actor is not empty) and detail
// (always). The texts are written as escaped character data, as libxml2
// writes them in a document without an encoding (characters outside ASCII
// as references); a character XML does not allow is written as U+FFFD.
// Written as text, without an XML library. Cannot fail; thread-safe.
std::string createSOAPFaultMessage(std::string faultCode, std::string faultString,
                                   std::string faultActor, std::string detail);

// The same envelope, for callers that hold references.
std::string faultEnvelopeText(const std::string& faultCode, const std::string& faultString,
                              const std::string& faultActor, const std::string& detail);

// The ready-made faults shared by several programs; the detail names the
// local host.
std::string makeTimeoutMessage();
std::string makeOperationNotFoundMessage();
std::string makeInvalidRequestMessage();
std::string makeNoEntryMessage();
std::string makeResponseIsEmptyMessage();
std::string makeLimitSizeOverMessage();
// The answer to a root element that is not the SOAP 1.1 Envelope
// (SOAP-ENV:VersionMismatch).
std::string makeVersionMismatchMessage();

#endif  // QUORVANE_ENVELOPE_FAULT_MESSAGE_H_
