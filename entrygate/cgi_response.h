#ifndef QUORVANE_ENTRYGATE_CGI_RESPONSE_H_
#define QUORVANE_ENTRYGATE_CGI_RESPONSE_H_

#include <string>

namespace Quorvane {

// The CGI header lines of an answer envelope, each ended by CR LF:
// "Content-Type: text/xml; charset=UTF-8", "Content-Length: " with the
// envelope's length plus its number of line feeds, since every line feed
// reaches the web server as CR LF, and "X-Content-Type-Options: nosniff",
// so that no browser takes an answer for a page. Thread-safe.
std::string makeCgiHeader(const std::string& envelope);

// Writes one CGI response to standard output: the header text, then the
// envelope, through sendStdout (no status line). Call once per process.
void writeResponse(const std::string& envelope);

// The fault answered when frontHub took the request but no answer can be
// read back.
std::string makeAnswerLostFault();

// The fault answered when the request could not be handed to frontHub
// (configuration, spool or channel): the server failed, not the request.
std::string makeNotHandedOverFault();

}  // namespace Quorvane

#endif  // QUORVANE_ENTRYGATE_CGI_RESPONSE_H_
