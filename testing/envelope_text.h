#ifndef QUORVANE_TESTING_ENVELOPE_TEXT_H_
#define QUORVANE_TESTING_ENVELOPE_TEXT_H_

// SOAP 1.1 envelope texts for tests. Thread-safe.

#include <string>

namespace Quorvane {
namespace test {

// The header namespace the server reads (any namespace will do for the
// header block; tests use their own unless they say otherwise).
inline constexpr char kTestHeaderNs[] = "urn:quorvane-test";

// "<?xml version="1.0"?>\n" and an Envelope whose Header holds one
// quorvane-header-block with header_block as its children (no Header at
// all when header_block is empty), whose Body holds body, ended by "\n".
std::string soapEnvelope(const std::string& header_block, const std::string& body,
                         const std::string& header_ns = kTestHeaderNs);
// The same with the Header and its quorvane-header-block always there,
// empty when header_block is.
std::string soapEnvelopeWithBlock(const std::string& header_block, const std::string& body,
                                  const std::string& header_ns = kTestHeaderNs);

}  // namespace test
}  // namespace Quorvane

#endif  // QUORVANE_TESTING_ENVELOPE_TEXT_H_
