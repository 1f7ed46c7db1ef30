#ifndef QUORVANE_ENVELOPE_OPERATION_H_
#define QUORVANE_ENVELOPE_OPERATION_H_

#include <string>
#include <vector>

#include "envelope/header_reader.h"

// Finds an envelope's operation (the local name of the first element of
// its first Body; comments and text before it are passed over), the
// operation's namespace (the namespace URI the operation element is in,
// written to *ns only when it is in one and ns is not null) and its
// parameters: the
// names of the operation's child elements and, for each, the text of the
// first child element of that name. The three lists are emptied first.
// False when there is no operation or a parameter value cannot be read;
// an operation without parameters is true. Logs as it goes; thread-safe.
bool extractOperationAndParam(const std::string& envelope, std::vector<std::string>& operation,
                              std::vector<std::string>& paramNames,
                              std::vector<std::string>& paramValues, std::string* ns);
// The same on an envelope parsed once (not thread-safe, as the object).
bool extractOperationAndParam(const Quorvane::ParsedEnvelope& envelope,
                              std::vector<std::string>& operation,
                              std::vector<std::string>& paramNames,
                              std::vector<std::string>& paramValues, std::string* ns);

// True when the text parses and its root element is not the SOAP 1.1
// Envelope (another SOAP version, a made-up namespace or none): such an
// envelope is answered with VersionMismatch and routed nowhere. A text that
// does not parse is false, left to the readers that report it. Thread-safe.
bool isOtherThanSoap11Envelope(const std::string& envelope);
bool isOtherThanSoap11Envelope(const Quorvane::ParsedEnvelope& envelope);

#endif  // QUORVANE_ENVELOPE_OPERATION_H_
