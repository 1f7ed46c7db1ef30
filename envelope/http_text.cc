/*
 * Puts an HTTP-style start line and header lines before an envelope, and strips such lines again.
 * The two attach functions share contentLines and parse the envelope for its operation, while
 * removal only cuts text and parses nothing.
 */
#include "envelope/http_text.h"

#include <vector>

#include "envelope/internal/http_cut.h"
#include "envelope/operation.h"
#include "envelope/to_string.h"

namespace {

std::string contentLines(const std::string& envelope) {
  // size() counts bytes, not characters, so a two-byte UTF-8 letter adds 2 to Content-Length.
  return "Content-Type: text/xml; charset=UTF-8\r\n"
         "Content-Length: " +
         toString(static_cast<unsigned int>(envelope.size())) + "\r\n\r\n";
}

std::string firstOperation(const std::string& envelope) {
  std::vector<std::string> operation, names, values;
  // The result is ignored because the operation name is stored before any parameter is read.
  extractOperationAndParam(envelope, operation, names, values, nullptr);
  return operation.empty() ? std::string() : operation.front();
}

}  // namespace

std::string attachHeaderForService(const std::string& envelope) {
  return "POST " + firstOperation(envelope) + " HTTP/1.1\r\n" + contentLines(envelope) + envelope;
}

std::string removeHeaderForService(std::string& message) {
  return Quorvane::internal::cutToEnvelope(message);
}

std::string attachHeaderForSrvDrv(const std::string& envelope) {
  firstOperation(envelope);  // logged like the service request; unused
  return "HTTP/1.1 200 OK\r\n" + contentLines(envelope) + envelope;
}
