#ifndef QUORVANE_ENVELOPE_INTERNAL_HTTP_CUT_H_
#define QUORVANE_ENVELOPE_INTERNAL_HTTP_CUT_H_

#include <string>

namespace Quorvane {
namespace internal {

// The text from its first "<" on; whatever stands before it (status line,
// header lines) is dropped unchecked. Without any "<" the line "HTTP
// Message does not contain SOAP Message !" is logged and "" returned.
// Shared by envkit's removeHeaderForService and wirekit's removeHTTPHeader.
std::string cutToEnvelope(const std::string& message);

}  // namespace internal
}  // namespace Quorvane

#endif  // QUORVANE_ENVELOPE_INTERNAL_HTTP_CUT_H_
