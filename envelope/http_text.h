#ifndef QUORVANE_ENVELOPE_HTTP_TEXT_H_
#define QUORVANE_ENVELOPE_HTTP_TEXT_H_

#include <string>

// HTTP-style texts around envelopes, exported by envkit. Stateless and
// thread-safe.

// The service request: "POST <operation> HTTP/1.1", Content-Type and
// Content-Length lines (CR LF ends), an empty line, the envelope unchanged.
// The operation is the name of the first element of the Body ("" when the
// envelope has none).
std::string attachHeaderForService(const std::string& envelope);

// The envelope from its first "<" on; "" and one log line when there is no
// "<".
std::string removeHeaderForService(std::string& message);

// "HTTP/1.1 200 OK", Content-Type and Content-Length lines (CR LF ends), an
// empty line and the envelope.
std::string attachHeaderForSrvDrv(const std::string& envelope);

#endif  // QUORVANE_ENVELOPE_HTTP_TEXT_H_
