/*
 * Builds the text of an HTTP/1.0 POST that carries an envelope, and cuts a received message down
 * to its envelope. Target and SOAPAction are checked before any text is joined, so a refused call
 * never yields part of a request.
 */
#include "envelope/wire_message.h"

#include "envelope/internal/http_cut.h"
#include "envelope/to_string.h"
#include "platform/log.h"

namespace {

bool isSafeText(const std::string& text) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool isSafeValue(const std::string& text) {
  for (unsigned char c : text) {
    // Blanks, tabs and bytes from 0x80 up may stand in the value; the unsigned loop variable keeps
    // those high bytes from comparing as negative.
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

std::string createHTTPMessage(const std::string& target, const std::string& body,
                              const std::string& soapAction) {
  if (!isSafeText(target)) {
    Quorvane::platform::errLine(
        "createHTTPMessage: request target holds a blank or control "
        "character, refused.");
    return std::string();
  }
  if (!isSafeValue(soapAction)) {
    Quorvane::platform::errLine(
        "createHTTPMessage: SOAPAction holds a control character, refused.");
    return std::string();
  }
  return "POST " + target + " HTTP/1.0\nSOAPAction: \"" + soapAction +
         "\"\nContent-Length: " + toString(static_cast<unsigned int>(body.size())) + "\n\n" + body;
}

std::string removeHTTPHeader(std::string& message) {
  return Quorvane::internal::cutToEnvelope(message);
}
