/*
 * Frames an envelope as a CGI response and builds the faults sent when there is no answer.
 */
#include "entrygate/cgi_response.h"

#include <algorithm>

#include "envelope/fault_message.h"
#include "linkkit/linkkit.h"

namespace Quorvane {

std::string makeCgiHeader(const std::string& envelope) {
  // Adds one for a line feed even after a carriage return: "a\r\nb", 4 bytes, gives 5.
  size_t line_feeds = static_cast<size_t>(std::count(envelope.begin(), envelope.end(), '\n'));
  return "Content-Type: text/xml; charset=UTF-8\r\nContent-Length: " +
         std::to_string(envelope.size() + line_feeds) + "\r\nX-Content-Type-Options: nosniff\r\n";
}

void writeResponse(const std::string& envelope) {
  // The header text ends with its last field, without CGI's closing empty line.
  sendStdout(makeCgiHeader(envelope));
  sendStdout(envelope);
}

std::string makeAnswerLostFault() {
  return faultEnvelopeText("Server.InternalError", "server answer not readable", "server",
                           "entryGate received no answer");
}

std::string makeNotHandedOverFault() {
  return faultEnvelopeText("Server.InternalError", "server could not take the request", "server",
                           "entryGate could not hand the request over");
}

}  // namespace Quorvane
