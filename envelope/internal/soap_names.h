#ifndef QUORVANE_ENVELOPE_INTERNAL_SOAP_NAMES_H_
#define QUORVANE_ENVELOPE_INTERNAL_SOAP_NAMES_H_

// Namespace URIs and prefixes that the envelope texts of the system carry.
// Every component that writes the header block takes the header namespace
// from here, so all of them write the same URI.

namespace Quorvane {

// Namespace of the element quorvane-header-block and its children.
inline constexpr char kHeaderNamespaceUri[] = "urn:quorvane:header-block:1";
inline constexpr char kHeaderNamespacePrefix[] = "quorvane-header";

// SOAP 1.1.
inline constexpr char kSoapEnvelopeUri[] = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr char kSoapEncodingUri[] = "http://schemas.xmlsoap.org/soap/encoding/";
inline constexpr char kSoapEnvelopePrefix[] = "SOAP-ENV";

}  // namespace Quorvane

#endif  // QUORVANE_ENVELOPE_INTERNAL_SOAP_NAMES_H_
