#ifndef QUORVANE_ENTRYGATE_CGI_RESPONSE_H_
#define QUORVANE_ENTRYGATE_CGI_RESPONSE_H_

#include <string>

namespace Quorvane {

// The two CGI header lines of an answer envelope, each ended by CR LF:
// "Content-Type: text/xml; charset=UTF-8" and "Content-Length: " with the
// envelope's length plus its number of line feeds, since every line feed
// reaches the web server as CR LF. Thread-safe.
std::string makeCgiHeader(const std::string& envelope);

// Writes one CGI response to standard output: the header text, then the
// envelope, through sendStdout (no status line). Call once per process.
void writeResponse(const std::string& envelope);

// The fault answered when frontHub took the request but no answer can be
// read back.
std::string makeAnswerLostFault();

}  // namespace Quorvane

#endif  // QUORVANE_ENTRYGATE_CGI_RESPONSE_H_
